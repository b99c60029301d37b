#pragma once
// A scriptable HTTP/1.1 server on the loopback host for tests: each request is
// recorded (method, target, headers, body) and answered by a handler with a
// scripted reply: any status, headers and body, the body cut into chosen TCP
// writes, delays, a head or body that never comes, a reset in the middle, TLS
// with a test CA, and CONNECT tunnels (a proxy in front of itself).
//
// The server runs on its own thread; handlers run there, one at a time.
//
//   FakeHttpServer server([](const RecordedRequest& r) {
//     if (r.header("Authorization") != "Bearer good") return Reply::json(401, R"({"error":"bad key"})");
//     Reply ok = Reply::json(200, R"({"data":[]})");
//     ok.head_delay = std::chrono::milliseconds(50);
//     return ok;
//   });
//   ... point the client at server.base_url() ...
//   server.requests()  // what arrived, in order
//
// TLS: ServerOptions{0, TestCertificates::generate()} and trust its `ca_pem`
// in the client (ClientOptions::extra_root_certificates).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_certificates.hpp"

namespace corvala::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool tls = false;  // arrived over TLS

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

// Opened by the test; a reply waiting on it holds back what follows.
class Gate {
 public:
  void open() { open_.store(true); }
  bool is_open() const { return open_.load(); }

 private:
  std::atomic<bool> open_{false};
};

struct Reply {
  enum class Framing { ContentLength, Chunked, UntilClose };

  unsigned status = 200;
  std::optional<std::string> reason;  // default: the standard phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> body;  // each piece is one TCP write (one chunk when chunked)
  // Pieces shared by many replies, instead of `body`: a long reply served
  // again and again is not copied for each request.
  std::shared_ptr<const std::vector<std::string>> shared_body;
  Framing framing = Framing::ContentLength;

  std::chrono::milliseconds head_delay{0};
  std::chrono::milliseconds piece_delay{0};  // before every body piece
  bool stall_head = false;                   // read the request, never answer
  std::optional<std::size_t> stall_after;    // send the head and this many pieces, then nothing
  std::optional<std::size_t> reset_after;    // send the head and this many pieces, then reset
  std::vector<std::pair<std::size_t, std::shared_ptr<Gate>>> gates;  // before piece i, wait for the gate
  std::optional<std::string> raw;            // bytes written as they are, instead of head and body
  std::function<void()> before;              // runs on the server thread before anything is written

  const std::vector<std::string>& pieces() const { return shared_body ? *shared_body : body; }

  static Reply text(unsigned status, std::string body, std::string content_type = "text/plain");
  static Reply json(unsigned status, std::string body);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct ServerOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::optional<TestCertificates> tls;  // TLS from the first byte
  // With `tls`: a CONNECT request is answered by the handler; after a 200 the
  // connection turns into TLS and serves the tunnelled request itself.
  bool tunnel = false;
};

class FakeHttpServer {
 public:
  // Listens at once on 127.0.0.1; throws when the port cannot be bound.
  explicit FakeHttpServer(Handler handler, ServerOptions options = {});
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" (or "https://localhost:{port}" with TLS).
  std::string base_url() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted so far (a stalled client may connect without a request).
  std::size_t connection_count() const { return connections_.load(); }
  // Connections the client closed while the server was still answering: seen
  // at once while a reply is stalled, at the next write while it trickles.
  std::size_t client_close_count() const;
  bool wait_for_client_closes(std::size_t count, std::chrono::milliseconds timeout) const;

  // New connections are refused from now on; open ones go on. Callable from a handler.
  void stop_listening();
  // Closes everything and ends the server thread.
  void stop();

  void set_handler(Handler handler);

  struct Impl;

 private:
  void record(RecordedRequest request);
  Reply answer(const RecordedRequest& request);
  friend struct Impl;

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::size_t client_closes_ = 0;
  std::atomic<std::size_t> connections_{0};
};

}  // namespace corvala::testing
