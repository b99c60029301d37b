#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/mcp/case_name.hpp"

#include "mcp/commands.hpp"
#include "mcp/manager.hpp"
#include "platform/paths.hpp"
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

TEST_F(ServerList, TheFolderIsCreatedForTheUserAloneWhateverTheUmask) {
  const mode_t before = ::umask(0);
  const std::string printed = load();
  ::umask(before);
  EXPECT_EQ(printed, "");
  for (const fs::path& folder : {app->data_dir(), app->data_dir().parent_path()}) {
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

// A list kept elsewhere (with the user's dotfiles) and linked into the folder.
struct LinkCase {
  const char* what;
  std::vector<std::string> links;  // each a link to the next name; the last is the file
  bool file_exists;
};
void PrintTo(const LinkCase& c, std::ostream* os) { corvala::testing::print_case_name(c.what, os); }

class LinkedList : public ServerList, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedList, IsSavedThroughTheLink) {
  fs::create_directories(app->data_dir());
  fs::create_directories(app->root() / "dotfiles");
  const auto& names = GetParam().links;
  fs::path from = app->list_file();
  for (const auto& name : names) {
    const fs::path to = name.starts_with("/") ? app->root() / name.substr(1) : fs::path(name);
    fs::create_symlink(to, from);
    from = to.is_absolute() ? to : from.parent_path() / to;
  }
  const fs::path file = from;
  if (GetParam().file_exists) write_file(file, R"([{"id":"a","name":"A","command":"/x"}])");
  write_file(file.parent_path() / fmt::format(".{}.save-Zz9Yy8", file.filename().string()), "[]");  // a save cut short
  EXPECT_EQ(load(), "");
  ASSERT_TRUE(call(app, "register_mcp_server", {{"config", config("b")}}).ok);

  EXPECT_TRUE(fs::is_symlink(app->list_file()));
  auto saved = read_server_list(read_file(file));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->size(), GetParam().file_exists ? 2u : 1u);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside the link or beside the file.
  for (const fs::path& folder : {app->data_dir(), file.parent_path()}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkedList,
    ::testing::Values(LinkCase{"relative", {"../../dotfiles/mcp.json"}, true},
                      LinkCase{"absolute", {"/dotfiles/mcp.json"}, true},
                      LinkCase{"to a link", {"/dotfiles/link.json", "mcp.json"}, true},
                      LinkCase{"to no file yet", {"/dotfiles/mcp.json"}, false}));

TEST_F(ServerList, TemporaryFilesOfACutShortSaveAreRemovedAtLoad) {
  write_file(app->list_file(), "[]");
  const std::vector<std::string> stale = {".mcp_servers.json.save-Ab3dE9", ".mcp_servers.json.save-000000"};
  const std::vector<std::string> kept = {".mcp_servers.json.backup", ".mcp_servers.json.save-short",
                                         "mcp_servers.json.save-Ab3dE9", ".other.json.save-Ab3dE9", "notes.txt"};
  for (const auto& name : stale) write_file(app->data_dir() / name, R"([{"env":{"TOKEN":"secret"}}])");
  for (const auto& name : kept) write_file(app->data_dir() / name, "x");
  fs::create_directories(app->data_dir() / ".mcp_servers.json.save-Dir123");  // not a file of ours
  EXPECT_EQ(load(), "");
  ASSERT_TRUE(installed());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(app->data_dir() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(app->data_dir() / name)) << name;
  EXPECT_TRUE(fs::is_directory(app->data_dir() / ".mcp_servers.json.save-Dir123"));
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

// The data-folder rule: HOME, else the user database, and only when neither
// knows a home the fallback of the server list.
TEST(ConfigFolder, WithoutHomeTheUserDatabaseNamesTheHomeFolder) {
  const passwd* user = ::getpwuid(::getuid());
  if (!user || !user->pw_dir || !*user->pw_dir) GTEST_SKIP() << "the user database names no home folder here";
  const fs::path expected = fs::path(user->pw_dir) / ".local" / "share" / "ai.corvala.desktop";
  const char* saved_home = std::getenv("HOME");
  const std::optional<std::string> home = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> xdg = saved_xdg ? std::optional<std::string>(saved_xdg) : std::nullopt;
  ::unsetenv("XDG_DATA_HOME");
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(platform::home_dir(), fs::path(user->pw_dir));
    EXPECT_EQ(config_folder(platform::app_data_dir(), std::getenv("HOME")), expected);
  }
  ::setenv("HOME", "/home/from-env", 1);
  EXPECT_EQ(config_folder(platform::app_data_dir(), std::getenv("HOME")),
            "/home/from-env/.local/share/ai.corvala.desktop");
  if (home) {
    ::setenv("HOME", home->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  if (xdg) ::setenv("XDG_DATA_HOME", xdg->c_str(), 1);
}

}  // namespace
}  // namespace corvala::mcp
