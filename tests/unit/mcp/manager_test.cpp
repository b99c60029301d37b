#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/mcp/case_name.hpp"

#include "mcp/commands.hpp"
#include "mcp/manager.hpp"
#include "support/mcp/data_dir_app.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/test_app.hpp"

namespace corvala::mcp {
namespace {

using corvala::testing::call;
using corvala::testing::DataDirApp;
using corvala::testing::run_task;
namespace fs = std::filesystem;

using corvala::testing::read_file;

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

json::Value config(std::string id, std::string name = "Srv") {
  return {{"id", id}, {"name", name}, {"command", "/bin/true"}};
}

class ServerList : public ::testing::Test {
 protected:
  std::shared_ptr<DataDirApp> app = std::make_shared<DataDirApp>();

  // Runs the loading task; gives what it printed on standard error.
  std::string load() {
    ::testing::internal::CaptureStderr();
    run_task(init_mcp_manager(app));
    return ::testing::internal::GetCapturedStderr();
  }
  bool installed() const { return app->state<McpManager>("manager", "test").has_value(); }
  json::Record list() {
    auto answer = call(app, "list_mcp_servers", json::Value::object());
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value;
  }
};

TEST_F(ServerList, NoFileGivesAnEmptyListAndTheFirstSaveCreatesItPrivate) {
  EXPECT_EQ(load(), "");
  ASSERT_TRUE(installed());
  EXPECT_TRUE(fs::is_directory(app->data_dir()));
  EXPECT_FALSE(fs::exists(app->list_file()));
  EXPECT_EQ(list().dump(), "[]");

  auto answer = call(app, "register_mcp_server", {{"config", config("a")}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value.is_null());
  struct stat st;
  ASSERT_EQ(::stat(app->list_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = read_server_list(read_file(app->list_file()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(0).id, "a");
  // Nothing but the list is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(app->data_dir()), fs::directory_iterator()), 1);
}

struct FileCase {
  const char* text;
  const char* diagnostic;  // nullptr: an empty list is installed
};
void PrintTo(const FileCase& c, std::ostream* os) { corvala::testing::print_case_name(c.text, os); }

class ServerListFile : public ServerList, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ServerListFile, LoadsEmptyOrPrintsTheDiagnostic) {
  write_file(app->list_file(), GetParam().text);
  const std::string printed = load();
  if (GetParam().diagnostic) {
    EXPECT_EQ(printed, std::string("[mcp] failed to init server manager: ") + GetParam().diagnostic + "\n");
    EXPECT_FALSE(installed());
    auto answer = call(app, "list_mcp_servers", json::Value::object());
    EXPECT_EQ(answer.error(),
              "state `manager` used by command `list_mcp_servers` is not managed: it has not been installed");
  } else {
    EXPECT_EQ(printed, "");
    ASSERT_TRUE(installed());
    EXPECT_EQ(list().dump(), "[]");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ServerListFile,
    ::testing::Values(FileCase{"[]", nullptr}, FileCase{"", nullptr}, FileCase{" \n\t\r\n", nullptr},
                      FileCase{"\xC2\xA0\n", nullptr},  // Unicode white space
                      FileCase{"{}", "serialization error: invalid type: map, expected a sequence at line 1 column 2"},
                      FileCase{"[]\nx", "serialization error: trailing characters at line 2 column 1"},
                      FileCase{"[\n  {\"id\": \"a\",", "serialization error: EOF while parsing an object at line 2 column 13"},
                      FileCase{"[\"\xFF\"]", "I/O error: stream did not contain valid UTF-8"}));

TEST_F(ServerList, KeysNotReadAreGoneAndANullDescriptionIsLeftOutAfterTheNextSave) {
  write_file(app->list_file(), R"([{"id":"a","name":"A","description":null,"transportType":"sse","command":"/x",
                                    "extra":{"nested":[1,2]}}])");
  EXPECT_EQ(load(), "");
  EXPECT_EQ(list().dump(),
            R"([{"id":"a","name":"A","transport_type":"stdio","command":"/x","args":[],"env":{},"enabled":true,"server_type":"local"}])");
  ASSERT_TRUE(call(app, "register_mcp_server", {{"config", config("b")}}).ok);
  EXPECT_EQ(read_file(app->list_file()),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"A\",\n    \"transport_type\": \"stdio\",\n    \"command\": "
            "\"/x\",\n    \"args\": [],\n    \"env\": {},\n    \"enabled\": true,\n    \"server_type\": \"local\"\n  },"
            "\n  {\n    \"id\": \"b\",\n    \"name\": \"Srv\",\n    \"transport_type\": \"stdio\",\n    \"command\": "
            "\"/bin/true\",\n    \"args\": [],\n    \"env\": {},\n    \"enabled\": true,\n    \"server_type\": "
            "\"local\"\n  }\n]");
}

TEST_F(ServerList, RepeatedIdsLoadAndTheFirstIsFoundAndRemovedFirst) {
  write_file(app->list_file(), R"([{"id":"a","name":"first","command":"/x"},{"id":"a","name":"second","command":"/x"}])");
  EXPECT_EQ(load(), "");
  auto manager = *app->state<McpManager>("manager", "test");
  EXPECT_EQ(run_task(find_server(*manager, "a"))->name, "first");
  ASSERT_TRUE(call(app, "remove_mcp_server", {{"serverId", "a"}}).ok);
  EXPECT_EQ(run_task(find_server(*manager, "a"))->name, "second");
  ASSERT_TRUE(call(app, "remove_mcp_server", {{"serverId", "a"}}).ok);
  EXPECT_EQ(run_task(find_server(*manager, "a")).error().display(), "server not found: a");
  EXPECT_EQ(read_file(app->list_file()), "[]");
}

TEST_F(ServerList, ADirectoryInPlaceOfTheFileInstallsNothing) {
  fs::create_directories(app->list_file());
  EXPECT_EQ(load(), "[mcp] failed to init server manager: I/O error: Is a directory (os error 21)\n");
  EXPECT_FALSE(installed());
}

TEST_F(ServerList, ASaveIntoAVanishedFolderFailsButTheListKeepsTheChange) {
  load();
  fs::remove_all(app->data_dir());
  auto answer = call(app, "register_mcp_server", {{"config", config("a")}});
  EXPECT_EQ(answer.error(), "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(list().size(), 1u);
  EXPECT_FALSE(fs::exists(app->data_dir()));  // not created again
  answer = call(app, "remove_mcp_server", {{"serverId", "a"}});
  EXPECT_EQ(answer.error(), "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(list().size(), 0u);
}

TEST_F(ServerList, AFailedSaveLeavesThePreviousFileWhole) {
  load();
  ASSERT_TRUE(call(app, "register_mcp_server", {{"config", config("a")}}).ok);
  const std::string saved = read_file(app->list_file());

  // Files of this process may not grow past the saved list: the next save fails
  // part way through its text.
  rlimit before;
  ::getrlimit(RLIMIT_FSIZE, &before);
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = before;
  limit.rlim_cur = saved.size() + 64;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  json::Value big = config("b");
  big["description"] = std::string(10000, 'd');
  auto answer = call(app, "register_mcp_server", {{"config", big}});
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(answer.error(), "I/O error: File too large (os error 27)");
  EXPECT_EQ(read_file(app->list_file()), saved);
  EXPECT_EQ(list().size(), 2u);  // the change stays in memory
  EXPECT_EQ(std::distance(fs::directory_iterator(app->data_dir()), fs::directory_iterator()), 1);  // no leftover
  ASSERT_TRUE(call(app, "remove_mcp_server", {{"serverId", "a"}}).ok);
  auto back = read_server_list(read_file(app->list_file()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(0).id, "b");
}

TEST_F(ServerList, RegisterAndRemoveRefuseWithoutWritingTheFile) {
  load();
  ASSERT_TRUE(call(app, "register_mcp_server", {{"config", config("a", "first")}}).ok);
  const std::string saved = read_file(app->list_file());

  struct Case {
    const char* command;
    json::Value args;
    const char* error;
  };
  const Case refusals[] = {
      {"register_mcp_server", {{"config", config("a", "again")}}, "server already exists: a"},
      {"remove_mcp_server", {{"serverId", "A"}}, "server not found: A"},
      {"register_mcp_server", {{"config", {{"id", "c"}, {"name", "C"}}}},
       "invalid args `config` for command `register_mcp_server`: missing field `command`"},
      {"register_mcp_server", {{"config", "text"}},
       "invalid args `config` for command `register_mcp_server`: invalid type: string, expected struct "
       "McpServerConfig"},
      {"register_mcp_server", {{"config", {{"id", "c"}, {"name", "C"}, {"command", "/x"}, {"enabled", "yes"}}}},
       "invalid args `config` for command `register_mcp_server`: invalid type: string, expected a boolean "
       "for field `enabled`"},
      {"register_mcp_server", json::Value::object(),
       "invalid args `config` for command `register_mcp_server`: command register_mcp_server missing required key "
       "config"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(call(app, c.command, c.args).error(), c.error) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(read_file(app->list_file()), saved);
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(ServerList, IdsAreComparedByteForByteAndMayBeEmpty) {
  load();
  json::Value with_null = config("a");
  with_null["description"] = nullptr;
  ASSERT_TRUE(call(app, "register_mcp_server", {{"config", with_null}}).ok);
  ASSERT_TRUE(call(app, "register_mcp_server", {{"config", config("A")}}).ok);
  ASSERT_TRUE(call(app, "register_mcp_server", {{"config", config("")}}).ok);
  auto listed = list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_FALSE(listed[0].contains("description"));
  EXPECT_EQ(listed[2]["id"], "");
  ASSERT_TRUE(call(app, "remove_mcp_server", {{"serverId", ""}}).ok);
  EXPECT_EQ(list().size(), 2u);
}

TEST_F(ServerList, CommandsBeforeLoadingAnswerTheStateText) {
  for (const char* command : {"list_mcp_servers", "register_mcp_server", "remove_mcp_server", "list_mcp_tools",
                              "call_mcp_tool"}) {
    EXPECT_EQ(call(app, command, json::Value::object()).error(),
              fmt::format("state `manager` used by command `{}` is not managed: it has not been installed", command));
  }
}

TEST(ConfigFolder, FallsBackToHomeThenTmpWhenNoDataFolderIsKnown) {
  const std::expected<fs::path, std::string> known = fs::path("/data/ai.corvala.desktop");
  const std::expected<fs::path, std::string> unknown = std::unexpected(std::string("no home"));
  EXPECT_EQ(config_folder(known, "/home/u"), "/data/ai.corvala.desktop");
  EXPECT_EQ(config_folder(unknown, "/home/u"), "/home/u/.corvala");
  EXPECT_EQ(config_folder(unknown, ""), ".corvala");
  EXPECT_EQ(config_folder(unknown, nullptr), "/tmp/.corvala");
  EXPECT_EQ(config_folder(unknown, "/home/\xFF"), "/tmp/.corvala");
}

}  // namespace
}  // namespace corvala::mcp
