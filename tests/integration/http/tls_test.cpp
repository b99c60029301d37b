#include <gtest/gtest.h>

#include <fmt/format.h>

#include "http/client.hpp"
#include "support/fake_http_server.hpp"
#include "support/run_task.hpp"

namespace corvala::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::Reply;
using testing::ServerOptions;
using testing::TestCertificates;
using testing::run_task;

struct Result {
  std::optional<std::string> body;
  std::optional<Failure> failure;
};

Result get(const ClientOptions& options, std::string url) {
  auto client = Client::create(options);
  if (!client) return {std::nullopt, client.error()};
  return run_task([](Client c, std::string u) -> Task<Result> {
    Request request{"GET", std::move(u)};
    auto reply = co_await c.send(std::move(request));
    if (!reply) co_return Result{std::nullopt, reply.error()};
    auto body = co_await reply->text();
    if (!body) co_return Result{std::nullopt, body.error()};
    co_return Result{*body, std::nullopt};
  }(*client, std::move(url)));
}

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates = new TestCertificates(TestCertificates::generate()); }
  static TestCertificates* certificates;
};
TestCertificates* Tls::certificates = nullptr;

TEST_F(Tls, TrustedServerIsReachedAndCheckedByName) {
  FakeHttpServer server([](const auto& r) { return Reply::text(200, r.tls ? "secure" : "plain"); },
                        ServerOptions{0, *certificates});
  ClientOptions trusting{5s, {certificates->ca_pem}, ProxySettings{}};
  EXPECT_EQ(get(trusting, server.base_url() + "/").body, "secure");
  EXPECT_EQ(get(trusting, fmt::format("https://127.0.0.1:{}/", server.port())).body, "secure");

  // The system store alone does not know the test CA.
  auto untrusted = get(ClientOptions{5s, {}, ProxySettings{}}, server.base_url() + "/");
  ASSERT_TRUE(untrusted.failure);
  EXPECT_EQ(untrusted.failure->kind, FailureKind::Other);
  EXPECT_NE(untrusted.failure->description.find("certificate verify failed"), std::string::npos)
      << untrusted.failure->description;
}

TEST_F(Tls, CertificateForAnotherHostIsRefused) {
  auto other = TestCertificates::generate({"other.test"}, {});
  FakeHttpServer server([](const auto&) { return Reply::text(200, "x"); }, ServerOptions{0, other});
  auto result = get(ClientOptions{5s, {other.ca_pem}, ProxySettings{}}, server.base_url() + "/");
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Tls, HttpsGoesThroughTheProxyWithConnect) {
  auto named = TestCertificates::generate({"api.example.test"}, {});
  FakeHttpServer proxy([](const auto& r) { return Reply::text(200, "through " + r.target); },
                       ServerOptions{0, named, true});
  auto settings = ProxySettings::from_texts(fmt::format("http://127.0.0.1:{}", proxy.port()), "localhost");
  auto result = get(ClientOptions{5s, {named.ca_pem}, settings}, "https://api.example.test/v1/models");
  ASSERT_EQ(result.body, "through /v1/models") << (result.failure ? result.failure->description : "");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "api.example.test:443");
  EXPECT_FALSE(seen[0].tls);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].header("Host"), "api.example.test");
  EXPECT_TRUE(seen[1].tls);
}

TEST_F(Tls, TheProxysCredentialsGoOnTheConnectOnly) {
  auto named = TestCertificates::generate({"api.example.test"}, {});
  FakeHttpServer proxy([](const auto&) { return Reply::text(200, "through"); }, ServerOptions{0, named, true});
  auto settings = ProxySettings::from_texts(fmt::format("http://user:secret@127.0.0.1:{}", proxy.port()), "");
  auto result = get(ClientOptions{5s, {named.ca_pem}, settings}, "https://api.example.test/");
  ASSERT_EQ(result.body, "through") << (result.failure ? result.failure->description : "");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(seen[1].header("Proxy-Authorization"), std::nullopt);
}

TEST_F(Tls, AProxySettingThatCannotBeUsedFailsTheRequestInsteadOfGoingDirect) {
  FakeHttpServer proxy([](const auto&) { return Reply::text(200, "reached"); }, ServerOptions{0, *certificates, true});
  auto settings = ProxySettings::from_texts(fmt::format("socks5://user:secret@127.0.0.1:{}", proxy.port()), "");
  auto result = get(ClientOptions{5s, {certificates->ca_pem}, settings}, "https://api.example.test/");
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->kind, FailureKind::Connect);
  EXPECT_EQ(result.failure->description,
            "the proxy setting https_proxy cannot be used: only an http:// proxy is supported");
  EXPECT_EQ(proxy.request_count(), 0u);
}

// An IPv6 address keeps its brackets in CONNECT and in Host, on the scheme's own port too.
TEST_F(Tls, Ipv6HostKeepsItsBrackets) {
  auto by_address = TestCertificates::generate({}, {"2001:db8::1"});
  FakeHttpServer proxy([](const auto&) { return Reply::text(200, "through"); }, ServerOptions{0, by_address, true});
  auto settings = ProxySettings::from_texts(fmt::format("http://127.0.0.1:{}", proxy.port()), "");
  auto result = get(ClientOptions{5s, {by_address.ca_pem}, settings}, "https://[2001:db8::1]/v1");
  ASSERT_EQ(result.body, "through") << (result.failure ? result.failure->description : "");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "[2001:db8::1]:443");
  EXPECT_EQ(seen[1].header("Host"), "[2001:db8::1]");
}

TEST_F(Tls, ProxyRefusingTheTunnelIsAConnectFailure) {
  FakeHttpServer proxy([](const auto&) { return Reply::text(407, ""); }, ServerOptions{0, *certificates, true});
  auto settings = ProxySettings::from_texts(fmt::format("127.0.0.1:{}", proxy.port()), "");
  auto result = get(ClientOptions{5s, {certificates->ca_pem}, settings}, "https://api.example.test/");
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->kind, FailureKind::Connect);
  EXPECT_NE(result.failure->description.find("407 Proxy Authentication Required"), std::string::npos)
      << result.failure->description;
}

}  // namespace
}  // namespace corvala::http
