#pragma once
// Which window may call which of the shell's built-in and plugin commands.
// The program's own commands are not in here: every window may call them.
#include <string>
#include <string_view>
#include <vector>

namespace corvala::shell {

// "*" matches any run of characters, every other character itself.
bool glob_match(std::string_view pattern, std::string_view text);

// One permission that a module defines: "event:allow-listen", "event:default".
struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> commands;  // granted by it (allow-) or refused (deny-)
  bool deny = false;
};

struct Grant {
  std::string command;                      // "event:listen"
  std::vector<std::string> window_patterns; // label patterns
};

// Patterns of URLs that the URL opener may open.
struct UrlScope {
  std::vector<std::string> allow;

  bool allows(std::string_view url) const;
};

class PermissionTable {
 public:
  PermissionTable() = default;
  PermissionTable(std::vector<PermissionEntry> catalogue, std::vector<Grant> grants, UrlScope opener_scope)
      : catalogue_(std::move(catalogue)), grants_(std::move(grants)), opener_scope_(std::move(opener_scope)) {}

  // Whether `command` is one of the shell's or its plugins' commands.
  bool is_builtin(std::string_view command) const;
  bool allows(std::string_view command, std::string_view window_label) const;

  const std::vector<Grant>& grants() const { return grants_; }
  const std::vector<PermissionEntry>& catalogue() const { return catalogue_; }
  const UrlScope& opener_scope() const { return opener_scope_; }

 private:
  std::vector<PermissionEntry> catalogue_;
  std::vector<Grant> grants_;
  UrlScope opener_scope_;
};

// The shell's text for a command the table does not grant to the window.
std::string not_allowed_text(std::string_view command, std::string_view window_label);

}  // namespace corvala::shell
