/*
 * Checks and runs the context-menu file action. The path is first made canonical, then it must
 * name a regular file, then it must lie under an allowed root. Only after all three checks pass
 * does the code emit the path and skill to the page and put a prompt into the mini window,
 * creating that window when it is absent.
 */
#include "desktop/context_menu.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "desktop/commands.hpp"
#include "desktop/mini_window.hpp"
#include "runtime/child_process.hpp"
#include "text/utf8.hpp"

namespace corvala::desktop {
namespace {

// The components of an absolute path; empty and "." components say nothing.
std::vector<std::string_view> components(std::string_view path) {
  // Splits on '/' and drops empty and "." parts but keeps "..": "/home//ann/./a.txt" gives home,
  // ann, a.txt, so "/tmp" and "/tmp/" both give the single part tmp.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    auto end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(i, end - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = end + 1;
  }
  return out;
}

// stat follows links, so a link to a regular file counts; callers pass the already resolved path.
bool is_regular_file(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The roots are read from the environment again at every call.
bool is_allowed(const std::string& canonical) {
  for (const auto& root : allowed_roots()) {
    if (root_admits(root, canonical)) return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> canonical_path(const std::string& path) {
  // c_str() would end the text at the NUL, so realpath would resolve a shorter path than the one
  // given.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(std::string("file name contained an unexpected NUL byte"));
  }
  // Given nullptr, realpath allocates the result with malloc, hence the free below; a path that
  // does not exist fails here with its errno.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(runtime::os_error_text(errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool root_admits(std::string_view root, std::string_view path) {
  // A relative root never admits the absolute paths it is asked about.
  if (!root.starts_with('/') || !path.starts_with('/')) return false;
  auto root_parts = components(root);
  auto path_parts = components(path);
  // A root with more parts can never be a prefix, and the check also keeps the loop's index inside
  // path_parts.
  if (root_parts.size() > path_parts.size()) return false;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path_parts[i]) return false;
  }
  return true;
}

std::vector<std::string> allowed_roots() {
  std::vector<std::string> roots;
  const char* home = std::getenv("HOME");
  // /tmp is always added, so the list is never empty even without a usable $HOME.
  if (home && *home && text::is_valid_utf8(home)) roots.emplace_back(home);
  roots.emplace_back("/tmp");
  return roots;
}

Task<CommandResult> context_menu_action(std::shared_ptr<shell::AppHandle> app, std::string file_path,
                                        std::string skill_id) {
  auto canonical = canonical_path(file_path);
  if (!canonical) co_return std::unexpected(fmt::format("Invalid file path: {}", canonical.error()));
  if (!is_regular_file(*canonical)) co_return std::unexpected(std::string("File does not exist"));
  if (!is_allowed(*canonical)) co_return std::unexpected(std::string("File is outside of allowed directories"));

  json::Record payload;
  // The lossy conversion gives the page text even for a path that is not valid UTF-8.
  payload["filePath"] = text::utf8_lossy(*canonical);
  payload["skillId"] = skill_id;
  (void)app->emit(kContextMenuEvent, payload);

  auto prompt = fmt::format("Analyze file: {}", file_path);

  // The command answers null on every path past the checks; a failed window creation is only
  // written to standard error.
  const bool existed = co_await app->has_window(kMiniWindowLabel);
  if (!existed) {
    auto created = co_await create_mini_window(*app);
    if (!created) {
      std::fprintf(stderr, "[system] failed to create mini window: %s\n", created.error().c_str());
      co_return json::Record(nullptr);
    }
  }
  // Asked again after creation, so the prompt is sent only to a window that is really there.
  const bool exists = co_await app->has_window(kMiniWindowLabel);
  if (!exists) co_return json::Record(nullptr);

  (void)app->emit(kSetPromptEvent, json::Record(prompt));
  // Each of the three may fail; the others are still worth trying.
  (void)co_await app->show_window(kMiniWindowLabel);
  (void)co_await app->focus_window(kMiniWindowLabel);
  (void)co_await app->center_window(kMiniWindowLabel);
  co_return json::Record(nullptr);
}

}  // namespace corvala::desktop
