/*
 * Integration tests for check_for_updates against a local fake HTTPS server. Each parameter case
 * serves one fixed reply and compares either the dumped JSON result or the error text. Every case
 * must lead to exactly one GET of the manifest over TLS. Separate tests cover an endpoint whose
 * port has been closed and updater settings that are missing or unusable. The second group goes
 * through the app's command call, where the failure is reported before any request is made.
 */
#include <gtest/gtest.h>

#include "app/config/app_config.hpp"
#include "update/update_check.hpp"
#include "support/fake_http_server.hpp"
#include "support/run_task.hpp"
#include "support/test_app.hpp"

namespace corvala::update {
namespace {

using testing::FakeHttpServer;
using testing::Reply;
using testing::ServerOptions;
using testing::TestCertificates;

const TestCertificates& certificates() {
  // A function-local static, so the test certificates are generated once per process and shared by
  // every case, and initialisation is thread-safe.
  static const TestCertificates certs = TestCertificates::generate();
  return certs;
}

http::ClientOptions trusting_the_test_ca() {
  http::ClientOptions options;
  // The client trusts the test CA that signed the fake server's certificate.
  options.extra_root_certificates = {certificates().ca_pem};
  options.proxy = http::ProxySettings{};
  return options;
}

// Doubled braces are fmt escapes for literal braces. `extra` is spliced in just before
// "platforms", so it must be empty or end with a comma; for example, manifest("0.2.0") yields
// {"version":"0.2.0","platforms":{...}}.
std::string manifest(std::string_view version, std::string_view extra = "") {
  return fmt::format(R"({{"version":"{}",{}"platforms":{{"linux-x86_64":{{"url":"https://releases.example/a.tar.gz","signature":"c2ln"}},
    "darwin-x86_64":{{"url":"https://releases.example/a.app.tar.gz","signature":"c2ln"}}}}}})",
                     version, extra);
}

struct CheckCase {
  const char* name;
  Reply reply;
  // With `ok` false, the case compares the error text instead of the value.
  std::string answer;  // the value as JSON text, or the error text
  bool ok = true;
};

// gtest calls this to print a parameter, so failures show the case name instead of the struct's
// raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class UpdateCheck : public ::testing::TestWithParam<CheckCase> {};

testing::Answer check(const std::shared_ptr<shell::HeadlessApp>& app) {
  // run_task drives the coroutine to completion. Success and failure are both folded into an
  // Answer whose ok flag tells them apart.
  auto result = testing::run_task(check_for_updates(app, {app::kPackageName, app::kVersion}, trusting_the_test_ca()));
  if (result) return {true, std::move(*result)};
  return {false, json::Record(result.error())};
}

TEST_P(UpdateCheck, AnswersTheNewerReleaseOrWhyNot) {
  const auto& c = GetParam();
  // The server ignores the request and returns the case's reply, so the request checks below are
  // the only check on what the client sent.
  FakeHttpServer server([&](const testing::RecordedRequest&) { return c.reply; },
                        ServerOptions{.tls = certificates()});
  auto app = testing::make_app();
  app->set_updater_settings(shell::UpdaterSettings{{server.base_url() + "/latest.json"}, "key"});

  auto answer = check(app);

  ASSERT_EQ(answer.ok, c.ok) << answer.value.dump();
  EXPECT_EQ(c.ok ? answer.value.dump() : answer.error(), c.answer);
  auto requests = server.requests();
  // Exactly one request: the check neither retries nor follows up, even when it fails.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/latest.json");
  EXPECT_TRUE(requests[0].tls);
}

// The expected values show the rules. The same version, an older one (a leading "v" is accepted)
// and a pre-release of the same version all give null. A newer release is reported without the
// "v", with notes as `body`, and with `pub_date` re-rendered: unpadded hour, trimmed fraction,
// offset in h:m:s. Absent notes or date become null. A missing `version`, non-JSON text, a non-2xx
// status and a missing linux-x86_64 entry each give a specific error.
INSTANTIATE_TEST_SUITE_P(
    Update, UpdateCheck,
    ::testing::Values(
        CheckCase{"SameVersion", Reply::json(200, manifest("0.1.0", R"("notes":"n",)")), "null"},
        CheckCase{"OlderVersion", Reply::json(200, manifest("v0.0.9")), "null"},
        CheckCase{"PreReleaseOfTheSame", Reply::json(200, manifest("0.1.0-rc.2")), "null"},
        CheckCase{"NewerWithNotesAndDate",
                  Reply::json(200, manifest("v0.2.0", R"("notes":"Faster replies","pub_date":"2025-03-01T09:05:00Z",)")),
                  R"({"version":"0.2.0","body":"Faster replies","date":"2025-03-01 9:05:00.0 +00:00:00"})"},
        CheckCase{"NewerWithAFractionAndAnOffset",
                  Reply::json(200, manifest("0.1.1", R"("pub_date":"2025-03-01T09:05:00.120+01:00",)")),
                  R"({"version":"0.1.1","body":null,"date":"2025-03-01 9:05:00.12 +01:00:00"})"},
        CheckCase{"NewerWithoutNotesOrDate", Reply::json(200, manifest("0.2.0")),
                  R"({"version":"0.2.0","body":null,"date":null})"},
        CheckCase{"UnreadableManifest", Reply::json(200, R"({"notes":"n"})"),
                  "Failed to check for updates: could not read the release manifest: missing field `version` at "
                  "line 1 column 13",
                  false},
        CheckCase{"NotJson", Reply::text(200, "<html>maintenance</html>", "text/html"),
                  "Failed to check for updates: could not read the release manifest: expected value at line 1 "
                  "column 1",
                  false},
        CheckCase{"NotFound", Reply::text(404, "no"),
                  "Failed to check for updates: the release manifest request failed with status 404 Not Found",
                  false},
        CheckCase{"NoDownloadForThisPlatform",
                  Reply::json(200, R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
                  "Failed to check for updates: the release manifest has no download for `linux-x86_64`", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateCheckFailures, UnreachableHost) {
  std::string endpoint;
  {
    FakeHttpServer server([](const testing::RecordedRequest&) { return Reply::text(200, ""); },
                          ServerOptions{.tls = certificates()});
    endpoint = server.base_url() + "/latest.json";
  }  // the port is closed again
  auto app = testing::make_app();
  app->set_updater_settings(shell::UpdaterSettings{{endpoint}, "key"});
  auto answer = check(app);
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(),
            "Failed to check for updates: could not fetch the release manifest: error trying to connect (" +
                endpoint + "): Connection refused (os error 111)");
}

TEST(UpdateCheckFailures, AnUnusableConfigurationIsNoUpdater) {
  struct Case {
    std::optional<shell::UpdaterSettings> settings;
    std::string error;
  };
  // No settings and an empty endpoint list give the same error; a plain http endpoint is rejected
  // because it is not HTTPS.
  const Case cases[] = {
      {std::nullopt, "Updater not available: the updater is not configured: no release-manifest endpoint is set"},
      {shell::UpdaterSettings{{}, "key"},
       "Updater not available: the updater is not configured: no release-manifest endpoint is set"},
      {shell::UpdaterSettings{{"http://releases.example/latest.json"}, "key"},
       "Updater not available: invalid updater endpoint: `http://releases.example/latest.json` is not an HTTPS URL"},
  };
  for (const auto& c : cases) {
    auto app = testing::make_app();
    app->set_updater_settings(c.settings);
    // The command is called by name through the app, so the configuration check runs before any
    // network access.
    auto answer = testing::call(app, "check_for_updates", json::Value::object());
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error);
  }
}

}  // namespace
}  // namespace corvala::update
