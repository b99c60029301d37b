#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "http/client.hpp"
#include "support/fake_http_server.hpp"
#include "runtime/race.hpp"
#include "support/run_task.hpp"

// Name lookups of the hosts below go through this stand-in, as asio's own do
// (a definition in the executable comes before the C library's): "stuck.test"
// answers only when the test lets it (or after 5 s), as an unreachable name
// server does; "late.test" is 127.0.0.1 after a short wait. Other names are
// looked up as usual.
namespace {
std::atomic<bool> lookups_released{false};
}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using namespace std::chrono_literals;
  static const auto real = reinterpret_cast<decltype(&getaddrinfo)>(dlsym(RTLD_NEXT, "getaddrinfo"));
  const std::string_view name = node ? node : "";
  if (name == "stuck.test") {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!lookups_released.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return EAI_NONAME;
  }
  if (name == "late.test") {
    std::this_thread::sleep_for(150ms);
    return real("127.0.0.1", service, hints, res);
  }
  return real(node, service, hints, res);
}

namespace corvala::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::Gate;
using testing::Reply;
using testing::run_task;

Client client_with_limit(std::optional<std::chrono::milliseconds> limit) {
  auto client = Client::create(ClientOptions{limit, {}, ProxySettings{}});
  if (!client) ADD_FAILURE() << client.error().description;
  return *client;
}

// A port on which nothing listens (bound once, then released).
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct Outcome {
  std::optional<unsigned> status;
  std::optional<std::string> body;
  std::optional<Failure> send_failure;
  std::optional<Failure> body_failure;
};

Task<Outcome> exchange_task(Client client, Request request, Limit limit) {
  Outcome out;
  auto reply = co_await client.send(std::move(request), limit);
  if (!reply) {
    out.send_failure = reply.error();
    co_return out;
  }
  out.status = reply->status();
  auto body = co_await reply->text();
  if (body) {
    out.body = *body;
  } else {
    out.body_failure = body.error();
  }
  co_return out;
}

// Builds the request outside the coroutine call: g++ 12 mishandles a braced
// temporary passed by value straight into a coroutine.
Outcome exchange(Client client, Request request, Limit limit) {
  return run_task(exchange_task(std::move(client), std::move(request), limit));
}

TEST(HttpClient, SendsTheRequestAsGivenAndReadsTheReply) {
  FakeHttpServer server([](const auto& r) {
    auto reply = Reply::json(201, R"({"ok":true})");
    reply.headers.emplace_back("X-Echo", r.target);
    return reply;
  });
  auto client = client_with_limit(5s);
  auto out = run_task([&]() -> Task<std::pair<unsigned, std::string>> {
    Request request{"POST", server.base_url() + "/api/generate?x=1",
                    {{"Content-Type", "application/json"}, {"Authorization", "Bearer s3cr3t"}},
                    R"({"model":"m"})"};
    auto reply = co_await client.send(std::move(request));
    EXPECT_TRUE(reply);
    EXPECT_EQ(reply->header("x-echo"), "/api/generate?x=1");
    EXPECT_EQ(reply->status_text(), "201 Created");
    auto body = co_await reply->text();
    co_return std::pair{reply->status(), body.value_or("<failed>")};
  }());
  EXPECT_EQ(out.first, 201u);
  EXPECT_EQ(out.second, R"({"ok":true})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/generate?x=1");
  EXPECT_EQ(seen[0].body, R"({"model":"m"})");
  EXPECT_EQ(seen[0].header("Host"), fmt::format("127.0.0.1:{}", server.port()));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer s3cr3t");
  EXPECT_EQ(seen[0].header("Content-Length"), "13");
}

TEST(HttpClient, GetCarriesNoHeadersButHost) {
  FakeHttpServer server([](const auto&) { return Reply::text(200, "v"); });
  auto out = (exchange(client_with_limit(5s), {"GET", server.base_url() + "/api/version"}, Limit::WholeExchange));
  EXPECT_EQ(out.body, "v");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].headers.size(), 1u);
  EXPECT_EQ(seen[0].headers[0].first, "Host");
}

TEST(HttpClient, BodyFramings) {
  const std::vector<std::string> pieces = {"alpha ", "", "beta ", std::string(70000, 'g')};
  std::string whole;
  for (const auto& p : pieces) whole += p;
  for (auto framing : {Reply::Framing::ContentLength, Reply::Framing::Chunked, Reply::Framing::UntilClose}) {
    FakeHttpServer server([&](const auto&) {
      Reply r;
      r.body = pieces;
      r.framing = framing;
      return r;
    });
    auto out = (exchange(client_with_limit(5s), {"GET", server.base_url() + "/"}, Limit::WholeExchange));
    EXPECT_TRUE(out.body == whole) << static_cast<int>(framing) << ": " << out.body.value_or("<failed>").size() << " bytes";
  }
}

// Interim replies come before the final one and are not the answer.
TEST(HttpClient, InterimRepliesArePassedOver) {
  const std::string final_reply = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  const std::pair<const char*, std::string> cases[] = {
      {"100 Continue", "HTTP/1.1 100 Continue\r\n\r\n" + final_reply},
      {"two interim replies", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + final_reply},
      {"102 Processing", "HTTP/1.1 102 Processing\r\n\r\n" + final_reply},
  };
  for (const auto& [name, raw] : cases) {
    FakeHttpServer server([&](const auto&) {
      Reply r;
      r.raw = raw;
      return r;
    });
    auto out = exchange(client_with_limit(5s), {"POST", server.base_url() + "/", {}, "x"}, Limit::WholeExchange);
    EXPECT_EQ(out.status, 201u) << name;
    EXPECT_EQ(out.body, "ok") << name;
  }
}

// A capped read of a body takes its first bytes and no more.
TEST(HttpClient, CappedTextStopsAtItsLimit) {
  FakeHttpServer server([](const auto&) {
    Reply r;
    r.body = {std::string(40000, 'a'), std::string(40000, 'b'), std::string(40000, 'c')};
    return r;
  });
  auto client = client_with_limit(5s);
  auto texts = run_task([&]() -> Task<std::vector<std::size_t>> {
    std::vector<std::size_t> sizes;
    for (std::size_t cap : {std::size_t{10}, std::size_t{65536}, std::size_t{1} << 20}) {
      Request request{"GET", server.base_url() + "/"};
      auto reply = co_await client.send(std::move(request));
      if (!reply) co_return sizes;
      auto text = co_await reply->text(cap);
      sizes.push_back(text ? text->size() : 0);
    }
    co_return sizes;
  }());
  EXPECT_EQ(texts, (std::vector<std::size_t>{10, 65536, 120000}));
}

// A streamed body is handed on as it arrives: the first piece is read while
// the server still holds back the second.
TEST(HttpClient, StreamedBodyArrivesPieceByPiece) {
  auto gate = std::make_shared<Gate>();
  FakeHttpServer server([&](const auto&) {
    Reply r;
    r.framing = Reply::Framing::Chunked;
    r.body = {"first\n", "second\n"};
    r.gates = {{1, gate}};
    return r;
  });
  // Long enough for the head on a loaded machine; the body is held past it.
  auto client = client_with_limit(1s);
  auto pieces = run_task([&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> got;
    Request request{"POST", server.base_url() + "/api/generate", {}, "{}"};
    auto reply = co_await client.send(std::move(request), Limit::UntilHead);
    EXPECT_TRUE(reply);
    if (!reply) co_return got;
    for (;;) {
      auto piece = co_await reply->next_piece();
      EXPECT_TRUE(piece) << (piece ? "" : piece.error().description);
      if (!piece || !*piece) break;
      got.push_back(**piece);
      // Held past the client's time limit: a streamed body is not bounded by it.
      if (got.size() == 1) {
        co_await runtime::sleep(1500ms);
        gate->open();
      }
    }
    co_return got;
  }());
  EXPECT_EQ(pieces, (std::vector<std::string>{"first\n", "second\n"}));
}

// The time limit bounds a name lookup like every other step, and a request
// abandoned by its caller does not wait for one either; a lookup that ends in
// time is used.
TEST(HttpClient, NameLookupsAreBoundedAndCanBeLeft) {
  FakeHttpServer server([](const auto&) { return Reply::text(200, "found"); });
  struct Case {
    const char* name;
    std::string host;
    std::optional<std::chrono::milliseconds> limit;
    std::optional<std::chrono::milliseconds> abandon_after;
    std::optional<FailureKind> failure;  // none: the reply "found"
  } cases[] = {
      // asio makes one lookup at a time: the stuck ones come last.
      {"late but in time", "late.test", 3s, {}, {}},
      {"late, the limit first", "late.test", 50ms, {}, FailureKind::Timeout},
      {"stuck, under a time limit", "stuck.test", 300ms, {}, FailureKind::Timeout},
      {"stuck, without a limit, abandoned", "stuck.test", {}, 300ms, {}},
  };
  lookups_released = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = client_with_limit(c.limit);
    Request request{"GET", fmt::format("http://{}:{}/", c.host, server.port())};
    const auto started = std::chrono::steady_clock::now();
    std::optional<Outcome> out;
    if (c.abandon_after) {
      auto raced = run_task(
          runtime::with_deadline(*c.abandon_after, exchange_task(client, std::move(request), Limit::WholeExchange)));
      EXPECT_FALSE(raced) << "the stuck lookup answered";
    } else {
      out = exchange(client, std::move(request), Limit::WholeExchange);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the lookup was waited for";
    if (!out) continue;
    if (c.failure) {
      ASSERT_TRUE(out->send_failure);
      EXPECT_EQ(out->send_failure->kind, *c.failure) << out->send_failure->description;
    } else {
      EXPECT_EQ(out->body, "found") << (out->send_failure ? out->send_failure->description : "");
    }
  }
  lookups_released = true;
}

TEST(HttpClient, FailuresAreClassed) {
  struct Case {
    const char* name;
    std::function<Reply()> reply;  // empty: nothing listens
    Limit limit;
    std::optional<FailureKind> send;
    std::optional<FailureKind> body;
  } cases[] = {
      {"nothing listening", {}, Limit::WholeExchange, FailureKind::Connect, {}},
      {"head never comes", [] { Reply r; r.stall_head = true; return r; }, Limit::WholeExchange, FailureKind::Timeout, {}},
      {"head never comes, streamed", [] { Reply r; r.stall_head = true; return r; }, Limit::UntilHead,
       FailureKind::Timeout, {}},
      {"head comes late", [] { Reply r = Reply::text(200, "x"); r.head_delay = 600ms; return r; },
       Limit::WholeExchange, FailureKind::Timeout, {}},
      {"body stalls", [] { Reply r; r.body = {"a", "b"}; r.stall_after = 1; return r; }, Limit::WholeExchange, {},
       FailureKind::Timeout},
      {"reset mid-body", [] { Reply r; r.body = {"a", "b"}; r.reset_after = 1; return r; }, Limit::UntilHead, {},
       FailureKind::Other},
      {"closed before the head", [] { Reply r; r.raw = ""; return r; }, Limit::WholeExchange, FailureKind::Other, {}},
      {"body shorter than its length",
       [] { Reply r; r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"; return r; }, Limit::WholeExchange, {},
       FailureKind::Other},
      {"not HTTP", [] { Reply r; r.raw = "SSH-2.0-OpenSSH\r\n"; return r; }, Limit::WholeExchange,
       FailureKind::Other, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeHttpServer> server;
    std::string url;
    if (c.reply) {
      server.emplace([&](const auto&) { return c.reply(); });
      url = server->base_url() + "/x";
    } else {
      url = fmt::format("http://127.0.0.1:{}/x", free_port());
    }
    auto out = (exchange(client_with_limit(300ms),
                                 {"GET", url, {{"Authorization", "Bearer do-not-show"}}}, c.limit));
    ASSERT_EQ(out.send_failure.has_value(), c.send.has_value()) << (out.send_failure ? out.send_failure->description : "");
    if (c.send) {
      EXPECT_EQ(out.send_failure->kind, *c.send) << out.send_failure->description;
    }
    ASSERT_EQ(out.body_failure.has_value(), c.body.has_value()) << out.body.value_or("");
    if (c.body) {
      EXPECT_EQ(out.body_failure->kind, *c.body) << out.body_failure->description;
    }
    for (const auto& f : {out.send_failure, out.body_failure}) {
      if (f) {
        EXPECT_EQ(f->description.find("do-not-show"), std::string::npos) << f->description;
      }
    }
  }
}

}  // namespace
}  // namespace corvala::http
