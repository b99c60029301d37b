// Real MCP servers from npm, through the real dispatcher with the product's waits.
#include <fstream>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "mcp/commands.hpp"
#include "support/mcp/data_dir_app.hpp"
#include "support/run_task.hpp"
#include "support/test_app.hpp"

namespace corvala::mcp {
namespace {

using corvala::testing::call;
using corvala::testing::DataDirApp;
using corvala::testing::run_task;
namespace fs = std::filesystem;

// The scoped folder where npm installs both servers; SetUp fails the test at once if either
// server's dist/index.js entry script is missing under it.
const fs::path kModules = fs::path(MCP_NPM_DIR) / "node_modules" / "@modelcontextprotocol";

class NpmServers : public ::testing::Test {
 protected:
  // The manager is initialised before any registration, and notes.txt is written before the
  // filesystem server is registered so its listing has a known file. That server's only argument
  // after its script is the temp folder: the test below shows a path outside it, such as /etc, is
  // refused.
  void SetUp() override {
    const fs::path everything = kModules / "server-everything" / "dist" / "index.js";
    const fs::path filesystem = kModules / "server-filesystem" / "dist" / "index.js";
    ASSERT_TRUE(fs::exists(everything) && fs::exists(filesystem))
        << "the npm servers are missing: run scripts/prebuild.d/mcp-servers";
    run_task(init_mcp_manager(app));
    std::ofstream(files.path() / "notes.txt") << "hello";
    register_server("everything", {everything.string(), "stdio"});
    register_server("files", {filesystem.string(), files.path().string()});
  }

  // The script path is the first argument and node is the command. An ASSERT here returns only
  // from this helper, not from the calling test.
  void register_server(const std::string& id, std::vector<std::string> args) {
    json::Value config = {{"id", id}, {"name", id}, {"command", NODE_PROGRAM}, {"args", args}};
    auto answer = call(app, "register_mcp_server", {{"config", config}});
    ASSERT_TRUE(answer.ok) << answer.error();
  }

  // Uses EXPECT rather than ASSERT because it must return a value; on failure it still returns
  // answer.value, so the caller's own checks also report.
  json::Record call_tool(const std::string& server, const std::string& tool, json::Value args) {
    auto answer = call(app, "call_mcp_tool", {{"serverId", server}, {"toolName", tool}, {"arguments", args}});
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value;
  }

  // Linear scan by "name"; the returned pointer points into tools and is valid only while tools
  // lives. Returns nullptr when no tool has the name.
  static const json::Record* find_tool(const json::Record& tools, std::string_view name) {
    for (const auto& tool : tools)
      if (tool["name"] == name) return &tool;
    return nullptr;
  }

  // Each test gets a fresh fixture, so every test has its own data directory and its own folder
  // for the filesystem server.
  std::shared_ptr<DataDirApp> app = std::make_shared<DataDirApp>();
  testing::TempDir files;
};

TEST_F(NpmServers, EverythingListsItsToolsWithTheirSchemas) {
  auto answer = call(app, "list_mcp_tools", {{"serverId", "everything"}});
  ASSERT_TRUE(answer.ok) << answer.error();
  const auto* echo = find_tool(answer.value, "echo");
  ASSERT_TRUE(echo) << answer.value.dump().substr(0, 500);
  // Exactly three keys, so nothing beyond name, description and the snake_case input_schema is
  // passed on.
  EXPECT_EQ(echo->size(), 3u);
  EXPECT_EQ((*echo)["input_schema"]["properties"]["message"]["type"], "string");
  EXPECT_TRUE(find_tool(answer.value, "get-tiny-image"));
}

TEST_F(NpmServers, EverythingCallsEchoAnUnknownToolAndAnImage) {
  EXPECT_EQ(call_tool("everything", "echo", {{"message", "hi"}}).dump(),
            R"({"content":[{"type":"text","text":"Echo: hi"}],"is_error":false})");

  auto missing = call_tool("everything", "no-such-tool", json::Value::object());
  EXPECT_EQ(missing["is_error"], true) << missing.dump();

  auto image = call_tool("everything", "get-tiny-image", json::Value::object());
  bool found = false;
  for (const auto& part : image["content"]) {
    if (part["type"] != "image") continue;
    found = true;
    EXPECT_EQ(part["mime_type"], "image/png");
    EXPECT_TRUE(part["data"].get<std::string>().starts_with("iVBORw0KGgo"));  // a PNG, in base64
    // The server's mimeType key reaches the page only as mime_type.
    EXPECT_FALSE(part.contains("mimeType"));
  }
  EXPECT_TRUE(found) << image.dump().substr(0, 500);
  EXPECT_EQ(image["is_error"], false);
}

TEST_F(NpmServers, FilesystemListsAndReadsTheFolderItWasGiven) {
  auto tools = call(app, "list_mcp_tools", {{"serverId", "files"}});
  ASSERT_TRUE(tools.ok) << tools.error();
  EXPECT_TRUE(find_tool(tools.value, "list_directory"));

  auto listing = call_tool("files", "list_directory", {{"path", files.path().string()}});
  EXPECT_NE(listing["content"][0]["text"].get<std::string>().find("notes.txt"), std::string::npos) << listing.dump();

  // A path outside the given folder is a tool-level error (is_error true) rather than a failed
  // command, so call_tool's EXPECT still passes.
  auto outside = call_tool("files", "list_directory", {{"path", "/etc"}});
  EXPECT_EQ(outside["is_error"], true) << outside.dump();
}

}  // namespace
}  // namespace corvala::mcp
