#include "http/client.hpp"

#include <limits>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "runtime/runtime.hpp"

namespace corvala::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
// A connection's sockets and timers live on the executor of the task that sent
// the request (every runtime task has a strand of its own), so a time limit
// raced against a read ("whichever ends first") cancels it on that same strand.
// Nothing is handed to another executor and back: a cancellation that crossed
// executors could reach an operation that had already completed and been freed.
using Executor = asio::any_io_executor;
using Clock = std::chrono::steady_clock;
using beast::error_code;

struct Client::Shared {
  ClientOptions options;
  ProxySettings proxy;
  std::shared_ptr<asio::ssl::context> tls;  // none: the process-wide one over the system store
};

namespace {

constexpr std::size_t kPieceBuffer = Response::kPieceBytes;

bool is_timeout(const error_code& ec) { return ec == beast::error::timeout || ec == asio::error::timed_out; }

// Operating-system errors read "{} (os error {})"; everything else its own text.
std::string describe(const error_code& ec) {
  if (ec == beast::error::timeout) return "operation timed out";
  if (ec.category() == asio::error::get_system_category() || ec.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  }
  return ec.message();
}

Failure classify(const error_code& ec, FailureKind otherwise, std::string_view stage, std::string_view url) {
  return Failure{is_timeout(ec) ? FailureKind::Timeout : otherwise, fmt::format("{} ({}): {}", stage, url, describe(ec))};
}

bool is_ip_address(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// The Host field: the authority without its port when the port is the
// scheme's own; an IPv6 address keeps its brackets either way.
std::string host_field(const Url& url) {
  if (url.port != (url.tls ? 443 : 80)) return url.authority();
  return url.host.find(':') != std::string::npos ? fmt::format("[{}]", url.host) : url.host;
}

using TlsContext = std::expected<std::shared_ptr<asio::ssl::context>, Failure>;

// The system trust store and any extra roots. Loading the store is costly, so
// clients with no extra roots share one context, made at the first HTTPS request.
TlsContext make_tls_context(const std::vector<std::string>& extra_roots) {
  try {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    error_code ec;
    tls->set_default_verify_paths(ec);
    if (ec) {
      return std::unexpected(Failure{FailureKind::Other, fmt::format("error loading the system trust store: {}", describe(ec))});
    }
    for (const auto& pem : extra_roots) {
      tls->add_certificate_authority(asio::buffer(pem), ec);
      if (ec) return std::unexpected(Failure{FailureKind::Other, fmt::format("error adding a root certificate: {}", describe(ec))});
    }
    return tls;
  } catch (const std::exception& e) {
    return std::unexpected(Failure{FailureKind::Other, fmt::format("error setting up TLS: {}", e.what())});
  }
}

const TlsContext& shared_tls_context() {
  static const TlsContext context = make_tls_context({});
  return context;
}

}  // namespace

// One request's connection; every operation on it runs on the sending task's executor.
class Connection {
 public:
  explicit Connection(Executor executor, std::string url) : tcp_(std::move(executor)), url_(std::move(url)) {
    reset_parser();
    // Beast reads at most the buffer's free room (512 bytes when it starts
    // empty): room for a whole piece makes each read a socket's worth.
    buffer_.reserve(kPieceBuffer);
  }

  beast::tcp_stream tcp_;
  std::shared_ptr<asio::ssl::context> tls_context_;  // outlives the stream below
  std::optional<asio::ssl::stream<beast::tcp_stream&>> tls_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser_;
  std::optional<Clock::time_point> deadline_;
  std::string url_;
  bool finished_ = false;

  void reset_parser() {
    parser_.emplace();
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->header_limit(64 * 1024);
  }

  // Every wait is bounded by the deadline while there is one.
  void arm() {
    if (deadline_) {
      tcp_.expires_at(*deadline_);
    } else {
      tcp_.expires_never();
    }
  }

  // Starts `operation` on the stream the exchange runs over: TLS once it is
  // set up, else the plain one. The operation is given either stream type and
  // returns the awaitable of its Beast call, awaited by the caller.
  template <class Operation>
  auto on_stream(Operation&& operation) {
    return tls_ ? operation(*tls_) : operation(tcp_);
  }

  template <class Message>
  Task<void> write(Message& message, error_code& ec) {
    arm();
    co_await on_stream([&](auto& stream) {
      return bhttp::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
    });
  }

  // The head of the final reply: interim replies (1xx, such as "100 Continue")
  // come before it and are passed over.
  Task<void> read_head(error_code& ec) {
    for (;;) {
      arm();
      co_await on_stream([&](auto& stream) {
        return bhttp::async_read_header(stream, buffer_, *parser_, asio::redirect_error(asio::use_awaitable, ec));
      });
      if (ec || parser_->get().result_int() >= 200) co_return;
      reset_parser();
    }
  }

  // Reads the next bytes of the body into `out` after its current end.
  Task<std::expected<std::size_t, Failure>> read_piece_into(std::string& out) {
    const std::size_t start = out.size();
    while (!finished_ && !parser_->is_done()) {
      // Room for the read without filling it first: the read writes it, and
      // what it did not write is cut off again below.
      out.resize_and_overwrite(start + kPieceBuffer, [](char*, std::size_t size) { return size; });
      auto& body = parser_->get().body();
      body.data = out.data() + start;
      body.size = kPieceBuffer;
      error_code ec;
      parse_buffered(ec);
      // Nothing in what was read already: wait for the server.
      if (!ec && body.size == kPieceBuffer && !parser_->is_done()) {
        arm();
        co_await on_stream([&](auto& stream) {
          return bhttp::async_read_some(stream, buffer_, *parser_, asio::redirect_error(asio::use_awaitable, ec));
        });
        if (ec == bhttp::error::need_buffer) ec = {};
      }
      const std::size_t got = kPieceBuffer - parser_->get().body().size;
      out.resize(start + got);
      if (ec) {
        finished_ = true;
        co_return std::unexpected(classify(ec, FailureKind::Other, "error reading a body from connection", url_));
      }
      if (got > 0) co_return got;
    }
    finished_ = true;
    co_return 0;
  }

  // Parses what earlier reads brought, all of it that fits in the body's
  // room, across the chunks of a chunked body. An asynchronous read of it
  // stops at each chunk and completes through the executor; made eager, it
  // would go on to wait for the server after the last whole chunk, holding
  // back the body it had.
  void parse_buffered(error_code& ec) {
    if (buffer_.size() == 0) return;
    parser_->eager(true);
    buffer_.consume(parser_->put(buffer_.data(), ec));
    parser_->eager(false);
    if (ec == bhttp::error::need_more || ec == bhttp::error::need_buffer) ec = {};
  }
};

namespace {

Task<std::expected<void, Failure>> open_tunnel(Connection& c, const Url& target, const Proxy& via) {
  const Url& proxy = via.url;
  bhttp::request<bhttp::empty_body> connect{bhttp::verb::connect, target.authority(), 11};
  connect.set(bhttp::field::host, target.authority());
  if (!via.authorization.empty()) connect.set(bhttp::field::proxy_authorization, via.authorization);
  error_code ec;
  co_await c.write(connect, ec);
  if (ec) co_return std::unexpected(classify(ec, FailureKind::Connect, "error writing to the proxy", c.url_));
  bhttp::response_parser<bhttp::empty_body> reply;
  reply.skip(true);  // a reply to CONNECT has no body
  c.arm();
  co_await bhttp::async_read_header(c.tcp_, c.buffer_, reply, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(classify(ec, FailureKind::Connect, "error reading the proxy's reply", c.url_));
  const unsigned status = reply.get().result_int();
  if (status != 200) {
    co_return std::unexpected(Failure{FailureKind::Connect, fmt::format("proxy {} refused the tunnel to {}: {}",
                                                                        proxy.authority(), target.authority(),
                                                                        status_text(status))});
  }
  co_return std::expected<void, Failure>();
}

// One name lookup, with what it found once it has ended.
struct Lookup {
  explicit Lookup(const Executor& executor) : resolver(executor), ended(executor) {}
  tcp::resolver resolver;
  asio::steady_timer ended;  // waited on by the caller; cancelled when the lookup ends
  bool done = false;
  error_code ec;
  std::vector<tcp::endpoint> endpoints;
};

// The peer's addresses, found before `deadline` (none: no limit) or not at
// all. asio looks a name up by a blocking getaddrinfo on a thread of its own,
// which nothing interrupts and which ignores the cancellation that "whichever
// ends first" sends, so a race against a timer would still wait for it. The
// lookup therefore keeps its own state and is left behind when the limit
// passes or the request is abandoned; cancelling the resolver then keeps a
// lookup that has not begun from being made.
Task<std::vector<tcp::endpoint>> resolve(const Executor& executor, const Url& peer,
                                         std::optional<Clock::time_point> deadline, error_code& ec) {
  error_code not_literal;
  const auto address = asio::ip::make_address(peer.host, not_literal);
  if (!not_literal) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, peer.port)};

  auto lookup = std::make_shared<Lookup>(executor);
  lookup->ended.expires_at(deadline ? *deadline : Clock::time_point::max());
  lookup->resolver.async_resolve(peer.host, std::to_string(peer.port),
                                 [lookup](const error_code& found, const tcp::resolver::results_type& results) {
                                   lookup->done = true;
                                   lookup->ec = found;
                                   for (const auto& entry : results) lookup->endpoints.push_back(entry.endpoint());
                                   lookup->ended.cancel();
                                 });
  error_code waited;
  co_await lookup->ended.async_wait(asio::redirect_error(asio::use_awaitable, waited));
  if (!lookup->done) {
    lookup->resolver.cancel();
    ec = waited ? error_code(asio::error::operation_aborted) : error_code(beast::error::timeout);
    co_return std::vector<tcp::endpoint>{};
  }
  ec = lookup->ec;
  co_return std::move(lookup->endpoints);
}

Task<std::expected<std::shared_ptr<Connection>, Failure>> connect(std::shared_ptr<Client::Shared> shared,
                                                                   const Url& url, std::string url_text) {
  auto c = std::make_shared<Connection>(co_await asio::this_coro::executor, std::move(url_text));
  if (shared->options.time_limit) c->deadline_ = Clock::now() + *shared->options.time_limit;
  // A proxy setting that cannot be used fails the request: going direct
  // instead would pass by a proxy the user asked for.
  const auto chosen = shared->proxy.proxy_for(url);
  if (!chosen) co_return std::unexpected(Failure{FailureKind::Connect, chosen.error()});
  const auto& proxy = *chosen;
  const Url& peer = proxy ? proxy->url : url;

  error_code ec;
  const auto endpoints = co_await resolve(c->tcp_.get_executor(), peer, c->deadline_, ec);
  if (ec) co_return std::unexpected(classify(ec, FailureKind::Connect, "error resolving the host name", c->url_));

  c->arm();
  co_await c->tcp_.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(classify(ec, FailureKind::Connect, "error trying to connect", c->url_));
  c->tcp_.socket().set_option(tcp::no_delay(true), ec);

  if (proxy) {
    if (auto tunnel = co_await open_tunnel(*c, url, *proxy); !tunnel) co_return std::unexpected(tunnel.error());
  }
  if (url.tls) {
    std::shared_ptr<asio::ssl::context> context = shared->tls;
    if (!context) {
      const auto& common = shared_tls_context();
      if (!common) co_return std::unexpected(common.error());
      context = *common;
    }
    c->tls_context_ = context;
    c->tls_.emplace(c->tcp_, *context);
    if (!is_ip_address(url.host)) SSL_set_tlsext_host_name(c->tls_->native_handle(), url.host.c_str());
    c->tls_->set_verify_mode(asio::ssl::verify_peer);
    c->tls_->set_verify_callback(asio::ssl::host_name_verification(url.host));
    c->arm();
    co_await c->tls_->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(classify(ec, FailureKind::Other, "error during the TLS handshake", c->url_));
  }
  co_return c;
}

Task<std::expected<Response, Failure>> exchange(std::shared_ptr<Client::Shared> shared, Request request, Limit limit,
                                                std::move_only_function<Response(std::shared_ptr<Connection>, unsigned,
                                                                                 std::vector<Header>)>
                                                    make_response) {
  auto url = parse_url(request.url);
  if (!url) {
    co_return std::unexpected(Failure{FailureKind::Other, fmt::format("builder error for url ({}): {}", request.url,
                                                                      url.error())});
  }
  auto opened = co_await connect(shared, *url, request.url);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto c = std::move(*opened);

  bhttp::request<bhttp::string_body> message;
  message.version(11);
  if (auto verb = bhttp::string_to_verb(request.method); verb != bhttp::verb::unknown) {
    message.method(verb);
  } else {
    message.method_string(request.method);
  }
  message.target(url->target);
  message.set(bhttp::field::host, host_field(*url));
  for (const auto& header : request.headers) message.insert(header.name, header.value);
  const bool has_body = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                        request.method == "PATCH";
  message.body() = std::move(request.body);
  if (has_body) message.prepare_payload();

  error_code ec;
  co_await c->write(message, ec);
  if (ec) co_return std::unexpected(classify(ec, FailureKind::Other, "error sending request", c->url_));
  co_await c->read_head(ec);
  if (ec) co_return std::unexpected(classify(ec, FailureKind::Other, "error reading the reply head", c->url_));
  if (limit == Limit::UntilHead) c->deadline_.reset();

  std::vector<Header> headers;
  for (const auto& field : c->parser_->get()) {
    headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
  }
  const unsigned status = c->parser_->get().result_int();
  co_return make_response(std::move(c), status, std::move(headers));
}

std::string exception_text(const std::exception& e) { return fmt::format("error in the HTTP client: {}", e.what()); }

}  // namespace

Response::Response(std::shared_ptr<Connection> connection, unsigned status, std::vector<Header> headers)
    : connection_(std::move(connection)), status_(status), headers_(std::move(headers)) {}
Response::Response() = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers_) {
    if (beast::iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Task<std::expected<std::optional<std::string>, Failure>> Response::next_piece() {
  std::string piece;
  auto got = co_await append_piece(piece);
  if (!got) co_return std::unexpected(std::move(got.error()));
  if (*got == 0) co_return std::nullopt;
  co_return std::optional<std::string>(std::move(piece));
}

Task<std::expected<std::size_t, Failure>> Response::append_piece(std::string& out) {
  auto c = connection_;
  if (!c) co_return 0;
  try {
    co_return co_await c->read_piece_into(out);
  } catch (const std::exception& e) {
    c->finished_ = true;
    co_return std::unexpected(Failure{FailureKind::Other, exception_text(e)});
  }
}

Task<std::expected<std::string, Failure>> Response::text() {
  co_return co_await text(std::numeric_limits<std::size_t>::max());
}

Task<std::expected<std::string, Failure>> Response::text(std::size_t max_bytes) {
  std::string all;
  while (all.size() < max_bytes) {
    auto piece = co_await next_piece();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (!*piece) co_return all;
    all += **piece;
  }
  all.resize(max_bytes);
  connection_.reset();  // the rest is left unread
  co_return all;
}

std::expected<Client, Failure> Client::create(ClientOptions options) {
  try {
    auto shared = std::make_shared<Shared>();
    if (!options.extra_root_certificates.empty()) {
      auto tls = make_tls_context(options.extra_root_certificates);
      if (!tls) return std::unexpected(tls.error());
      shared->tls = std::move(*tls);
    }
    shared->proxy = options.proxy ? *options.proxy : ProxySettings::from_environment();
    shared->options = std::move(options);
    return Client(std::move(shared));
  } catch (const std::exception& e) {
    return std::unexpected(Failure{FailureKind::Other, exception_text(e)});
  }
}

std::optional<std::chrono::milliseconds> Client::time_limit() const { return shared_->options.time_limit; }

namespace {

// RFC 9110 field values: visible characters, blanks and tabs, and octets from
// 0x80 up. A line break would end the header and start another one, so such a
// value is refused before anything is sent.
bool can_carry(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

Task<std::expected<Response, Failure>> Client::send(Request request, Limit limit) const {
  for (const auto& header : request.headers) {
    if (!can_carry(header.value)) {
      // Names only the header: its value may be a secret.
      co_return std::unexpected(
          Failure{FailureKind::Other, fmt::format("builder error: invalid value for header `{}`", header.name)});
    }
  }
  auto shared = shared_;
  auto make = [](std::shared_ptr<Connection> c, unsigned status, std::vector<Header> headers) {
    return Response(std::move(c), status, std::move(headers));
  };
  try {
    co_return co_await exchange(shared, std::move(request), limit, make);
  } catch (const std::exception& e) {
    co_return std::unexpected(Failure{FailureKind::Other, exception_text(e)});
  }
}

}  // namespace corvala::http
