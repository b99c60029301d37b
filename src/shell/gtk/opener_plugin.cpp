/*
 * Registers two commands when the plugin initialises: one opens a URL that the opener's permission
 * scope allows, the other shows the folder holding an existing path. Both pass a URI to GIO's
 * default-application launch and answer exactly once, with null or an error message. Each reads
 * its one text argument through Arguments first, so a failed read is answered with that error
 * before anything is launched.
 */
#include <gio/gio.h>

#include <filesystem>

#include <fmt/format.h>

#include "shell/args.hpp"
#include "shell/gtk/plugins.hpp"

namespace corvala::shell::gtk {
namespace {

// GIO may report failure without filling in a GError, so a fixed message takes its place; the
// message is copied into a std::string before the error is freed.
std::expected<void, std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "no application can open it";
  if (error) g_error_free(error);
  return std::unexpected(fmt::format("failed to open {}: {}", uri, message));
}

void open_url(GtkApp& app, WebWindow&, const json::Value& args, Reply reply) {
  auto url = Arguments("opener:open_url", args).text("url");
  if (!url) return reply(std::unexpected(url.error()));
  // The scope is checked before anything launches. Link clicks refused by the navigation policy
  // also arrive here, so they meet the same scope.
  if (!app.context().permissions.opener_scope().allows(*url)) {
    return reply(std::unexpected(fmt::format("URL {} is not allowed by the opener's scope", *url)));
  }
  auto opened = launch_default(*url);
  reply(opened ? CommandResult(nullptr) : std::unexpected(opened.error()));
}

void reveal_item_in_dir(GtkApp&, WebWindow&, const json::Value& args, Reply reply) {
  auto path = Arguments("opener:reveal_item_in_dir", args).text("path");
  if (!path) return reply(std::unexpected(path.error()));
  std::error_code ec;
  // A relative path resolves against the process's current directory; a resolution error and a
  // missing file both give the same "does not exist" answer.
  const auto absolute = std::filesystem::absolute(*path, ec);
  if (ec || !std::filesystem::exists(absolute, ec)) {
    return reply(std::unexpected(fmt::format("path {} does not exist", *path)));
  }
  // The folder that holds it, in the desktop's file manager.
  GFile* folder = g_file_new_for_path(absolute.parent_path().c_str());
  // The URI names the parent folder, not the item itself: for /tmp/x/report.pdf the file manager
  // is asked to open /tmp/x. The string comes from GLib and is released with g_free.
  char* uri = g_file_get_uri(folder);
  auto opened = launch_default(uri);
  g_free(uri);
  g_object_unref(folder);
  reply(opened ? CommandResult(nullptr) : std::unexpected(opened.error()));
}

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  std::expected<void, std::string> initialize(GtkApp& app) override {
    const BuiltinRow rows[] = {
        {"opener:open_url", open_url},
        {"opener:reveal_item_in_dir", reveal_item_in_dir},
    };
    app.add_commands(rows);
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace corvala::shell::gtk
