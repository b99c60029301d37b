#pragma once
// The HTTP/1.1 client: plain HTTP and HTTPS (OpenSSL, the system trust store,
// SNI, host-name verification), HTTPS through the system proxy with CONNECT.
// One connection per request; nothing is pooled.
//
// A client has a time limit. For an ordinary request it runs from the start of
// the request (connecting included) to the end of the reply body; a streamed
// request is bounded only until its reply head has arrived, and its body is
// then read piece by piece as the transport delivers it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/proxy.hpp"
#include "http/status.hpp"
#include "runtime/task.hpp"

namespace corvala::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
};

// How a failure of sending (connecting, writing, reading the head) or of
// reading the body is classed; tested in this order.
enum class FailureKind {
  Timeout,  // the time limit passed, or a time-out anywhere in the chain of causes
  Connect,  // while connecting: refused, unreachable, name not resolved, proxy refused
  Other,
};

struct Failure {
  FailureKind kind = FailureKind::Other;
  std::string description;

  const std::string& display() const { return description; }
};

enum class Limit {
  WholeExchange,  // the time limit covers the whole exchange, body included
  UntilHead,      // the time limit covers the exchange until the reply head
};

struct ClientOptions {
  std::optional<std::chrono::milliseconds> time_limit;  // none: unbounded
  // PEM certificates trusted besides the system store (tests' own CA).
  std::vector<std::string> extra_root_certificates;
  // None: the environment's settings, read when the client is built.
  std::optional<ProxySettings> proxy;
};

class Connection;

// A reply whose head has arrived; the body is read through it.
class Response {
 public:
  Response();  // no reply: an empty body
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  unsigned status() const { return status_; }
  bool is_success() const { return status_ >= 200 && status_ <= 299; }
  std::string status_text() const { return http::status_text(status_); }
  const std::vector<Header>& headers() const { return headers_; }
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive

  // The next bytes of the body as the transport delivers them (never empty),
  // or nothing once the body has ended.
  Task<std::expected<std::optional<std::string>, Failure>> next_piece();
  // The same, appended to `out` without a copy of its own: the number of bytes
  // added (never 0, at most kPieceBytes), or 0 once the body has ended.
  Task<std::expected<std::size_t, Failure>> append_piece(std::string& out);
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  // The rest of the body.
  Task<std::expected<std::string, Failure>> text();
  // The body's first `max_bytes` bytes (or fewer); the rest is not read.
  Task<std::expected<std::string, Failure>> text(std::size_t max_bytes);

 private:
  friend class Client;
  Response(std::shared_ptr<Connection> connection, unsigned status, std::vector<Header> headers);

  std::shared_ptr<Connection> connection_;
  unsigned status_ = 0;
  std::vector<Header> headers_;
};

class Client {
 public:
  // Fails when the TLS context cannot be set up (the description says why).
  static std::expected<Client, Failure> create(ClientOptions options = {});

  // Sends one request and waits for the reply head. Build the Request as a
  // named variable and move it in: g++ 12 mishandles a braced temporary
  // passed by value straight into a coroutine (`send({"GET", url})`).
  Task<std::expected<Response, Failure>> send(Request request, Limit limit = Limit::WholeExchange) const;

  std::optional<std::chrono::milliseconds> time_limit() const;

  struct Shared;

 private:
  explicit Client(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvala::http
