/*
 * Provides a loopback HTTP or HTTPS server for tests, running an asio io_context on its own
 * thread. An accept coroutine spawns one handler per connection. Each handler reads a single
 * request with Beast, records it under the owner's mutex, asks the current handler for a Reply,
 * and writes it with that reply's framing, delays, gates, stalls or resets before closing. With
 * `tunnel` set, a plain connection can answer CONNECT and then switch to TLS for the inner
 * request. Test threads read the records and wait on a condition variable that is signalled on
 * every request and every client-side close. stop() closes the acceptor and live sockets on the
 * server thread, then stops the io_context and joins the thread.
 */
#include "support/fake_http_server.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "http/status.hpp"
#include "runtime/task.hpp"

namespace corvala::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

// A case-insensitive ASCII comparison for header names; ranges::equal is false when the lengths
// differ.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Used with `if constexpr` to pick the steps that apply only to TLS streams: the closing
// async_shutdown, and refusing CONNECT inside TLS.
template <class S>
struct IsTls : std::false_type {};
template <class S>
struct IsTls<asio::ssl::stream<S>> : std::true_type {};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // The first header whose name matches regardless of case wins; nullopt if none matches.
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return std::nullopt;
}

Reply Reply::text(unsigned status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  // The body is a single piece.
  r.body.push_back(std::move(body));
  return r;
}

Reply Reply::json(unsigned status, std::string body) { return text(status, std::move(body), "application/json"); }

struct FakeHttpServer::Impl {
  FakeHttpServer& owner;
  // Set only when ServerOptions carried certificates.
  std::optional<asio::ssl::context> tls;
  bool tunnel = false;
  asio::io_context io;
  // Keeps the thread serving after the acceptor has closed, until stop().
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  std::vector<std::weak_ptr<tcp::socket>> sockets;  // server thread only
  std::thread thread;

  explicit Impl(FakeHttpServer& o) : owner(o) {}

  Task<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(io, d);
    co_await timer.async_wait(as_tuple(use_awaitable));
  }

  // The client went away (not the server closing the socket itself).
  void note_client_close(const boost::system::error_code& ec) {
    // operation_aborted results from the server's own close (stop or reset), so it is not counted
    // as a client leaving.
    if (ec == asio::error::operation_aborted) return;
    std::lock_guard lock(owner.mutex_);
    ++owner.client_closes_;
    owner.changed_.notify_all();
  }

  // Keeps the connection open, sending nothing, until the client leaves or the server stops.
  Task<void> hold(tcp::socket& socket) {
    std::array<char, 512> sink;
    for (;;) {
      // The bytes read are discarded; any error, end of stream included, ends the hold.
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), as_tuple(use_awaitable));
      if (ec) co_return note_client_close(ec);
    }
  }

  static void reset(tcp::socket& socket) {
    boost::system::error_code ec;
    // A zero linger time makes close() abort the connection with RST instead of an orderly FIN.
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
  }

  static void finish(tcp::socket& socket) {
    boost::system::error_code ec;
    // Half-closing after the reply sends FIN, which is the only end marker for an UntilClose body.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
  }

  template <class Stream>
  Task<bool> write(Stream& stream, std::string_view bytes) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), as_tuple(use_awaitable));
    // A failed write counts as the client going away, unless the server closed the socket itself.
    if (ec) note_client_close(ec);
    co_return !ec;
  }

  // Example: status 404, ContentLength framing, body "no" gives "HTTP/1.1 404 Not Found", the
  // reply's own headers, "Content-Length: 2", then "Connection: close" and a blank line. Every
  // reply closes the connection, since each one serves a single request.
  static std::string head_of(const Reply& reply, std::size_t content_length) {
    std::string reason = reply.reason ? *reply.reason : std::string(http::reason_phrase(reply.status));
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason);
    for (const auto& [k, v] : reply.headers) head += fmt::format("{}: {}\r\n", k, v);
    switch (reply.framing) {
      case Reply::Framing::ContentLength: head += fmt::format("Content-Length: {}\r\n", content_length); break;
      case Reply::Framing::Chunked: head += "Transfer-Encoding: chunked\r\n"; break;
      case Reply::Framing::UntilClose: break;
    }
    head += "Connection: close\r\n\r\n";
    return head;
  }

  template <class Stream>
  Task<void> send_reply(Stream& stream, tcp::socket& socket, const Reply& reply) {
    if (reply.head_delay.count() > 0) co_await pause(reply.head_delay);
    if (reply.stall_head) co_return co_await hold(socket);
    // Raw bytes are sent verbatim, with no head or framing added.
    if (reply.raw) {
      if (co_await write(stream, *reply.raw)) finish(socket);
      co_return;
    }
    const auto& pieces = reply.pieces();
    std::size_t length = 0;
    for (const auto& piece : pieces) length += piece.size();
    if (!co_await write(stream, head_of(reply, length))) co_return;
    // The loop runs pieces.size()+1 times so that gates, stall_after and reset_after can also name
    // the point after the last piece. For example, with two pieces and reset_after == 2, both
    // pieces are sent and then the connection is reset, with no terminating chunk.
    for (std::size_t i = 0; i <= pieces.size(); ++i) {
      // Each gate set for this point is polled every 2 ms. Waiting ends early if stop() closes the
      // socket.
      for (const auto& [at, gate] : reply.gates) {
        while (at == i && !gate->is_open() && socket.is_open()) co_await pause(std::chrono::milliseconds(2));
      }
      if (reply.stall_after == i) co_return co_await hold(socket);
      if (reply.reset_after == i) co_return reset(socket);
      if (i == pieces.size()) break;
      if (reply.piece_delay.count() > 0) co_await pause(reply.piece_delay);
      const auto& piece = pieces[i];
      // An empty chunk would end a chunked body: it is left out.
      if (piece.empty() && reply.framing == Reply::Framing::Chunked) continue;
      // A chunk is its size in hex, then the data; for example, "hello" becomes "5\r\nhello\r\n".
      bool ok = reply.framing == Reply::Framing::Chunked
                    ? co_await write(stream, fmt::format("{:x}\r\n{}\r\n", piece.size(), piece))
                    : co_await write(stream, piece);
      if (!ok) co_return;
    }
    if (reply.framing == Reply::Framing::Chunked && !co_await write(stream, "0\r\n\r\n")) co_return;
    if constexpr (IsTls<Stream>::value) {
      // Sends the TLS close_notify before the TCP close. Its error is ignored because the client
      // may already be gone.
      auto [ec] = co_await stream.async_shutdown(as_tuple(use_awaitable));
    }
    finish(socket);
  }

  template <class Stream>
  Task<void> serve(Stream& stream, tcp::socket& socket, bool over_tls) {
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    // The body limit is lifted so that large uploads are read in full. A read error drops the
    // connection without recording anything.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, as_tuple(use_awaitable));
    if (ec) co_return;
    const auto& message = parser.get();
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = message.body();
    request.tls = over_tls;
    // The request is recorded before the handler runs, so wait_for_requests already sees it while
    // the reply is being built.
    owner.record(request);
    Reply reply = owner.answer(request);
    if (reply.before) reply.before();
    if constexpr (!IsTls<Stream>::value) {
      // Only a plain stream can be a tunnel. The proxy's status line is sent alone; a non-200
      // status closes the connection. A 200 is followed by a TLS handshake on the same socket, and
      // the inner request is served recursively with over_tls true.
      if (request.method == "CONNECT" && tunnel && tls) {
        std::string reason = reply.reason ? *reply.reason : std::string(http::reason_phrase(reply.status));
        if (!co_await write(stream, fmt::format("HTTP/1.1 {} {}\r\n\r\n", reply.status, reason))) co_return;
        if (reply.status != 200) co_return finish(socket);
        asio::ssl::stream<tcp::socket&> secure(socket, *tls);
        auto [hec] = co_await secure.async_handshake(asio::ssl::stream_base::server, as_tuple(use_awaitable));
        if (hec) co_return;
        co_return co_await serve(secure, socket, true);
      }
    }
    co_await send_reply(stream, socket, reply);
  }

  Task<void> handle(std::shared_ptr<tcp::socket> socket) {
    // Without a tunnel, TLS starts with the connection. With one, the connection stays plain until
    // CONNECT.
    if (tls && !tunnel) {
      asio::ssl::stream<tcp::socket&> secure(*socket, *tls);
      auto [ec] = co_await secure.async_handshake(asio::ssl::stream_base::server, as_tuple(use_awaitable));
      if (ec) co_return;
      co_await serve(secure, *socket, true);
    } else {
      co_await serve(*socket, *socket, false);
    }
  }

  Task<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_tuple(use_awaitable));
      // Accept errors are retried while the acceptor is open; closing it in stop() or
      // stop_listening() ends the loop.
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      owner.connections_.fetch_add(1);
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      // Finished connections are pruned here, so the list only grows with connections that are
      // still alive.
      std::erase_if(sockets, [](const auto& w) { return w.expired(); });
      sockets.push_back(shared);
      // The handler coroutine holds the shared_ptr, which keeps its socket alive until the handler
      // ends.
      asio::co_spawn(io, handle(shared), asio::detached);
    }
  }

  // Runs `fn` on the server thread and waits for it (at once when already there).
  void run_here(std::function<void()> fn) {
    // Runs `fn` directly when already on the server thread, where posting and then waiting would
    // deadlock, or when the thread is not running. `fn` and `done` live on this stack, and the
    // wait keeps them alive until the posted lambda has finished.
    if (io.get_executor().running_in_this_thread() || !thread.joinable()) return fn();
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
};

FakeHttpServer::FakeHttpServer(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(*this)), tls_(options.tls.has_value()), handler_(std::move(handler)) {
  if (options.tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(options.tls->server_certificate_pem));
    impl_->tls->use_private_key(asio::buffer(options.tls->server_key_pem), asio::ssl::context::pem);
  }
  impl_->tunnel = options.tunnel;
  // Port 0 in options lets the system pick a free port, which is read back below. A bind failure
  // throws with the port and the reason.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  boost::system::error_code ec;
  impl_->acceptor.bind(endpoint, ec);
  if (ec) throw std::runtime_error(fmt::format("fake server: cannot bind 127.0.0.1:{}: {}", options.port, ec.message()));
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // The accept coroutine is queued before io.run() starts, so accepting begins as soon as the
  // thread runs.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

std::string FakeHttpServer::base_url() const {
  // HTTPS URLs use the name localhost, while plain ones use the numeric address.
  return tls_ ? fmt::format("https://localhost:{}", port_) : fmt::format("http://127.0.0.1:{}", port_);
}

void FakeHttpServer::stop_listening() {
  impl_->run_here([this] {
    boost::system::error_code ec;
    // Only the listener closes; connections already accepted carry on.
    impl_->acceptor.close(ec);
  });
}

void FakeHttpServer::stop() {
  // A thread that is no longer joinable means stop() has already run, so calling it again (for
  // example from the destructor) does nothing.
  if (!impl_->thread.joinable()) return;
  impl_->run_here([this] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    for (auto& weak : impl_->sockets) {
      // Closing live sockets makes their pending reads fail with operation_aborted, which is not
      // counted as a client close.
      if (auto s = weak.lock()) s->close(ec);
    }
  });
  impl_->io.stop();
  impl_->thread.join();
}

void FakeHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeHttpServer::record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

Reply FakeHttpServer::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied under the lock and called without it, so a handler may call requests()
    // or set_handler() without deadlocking.
    handler = handler_;
  }
  // Without a handler, every request gets a 404 with body "not found".
  return handler ? handler(request) : Reply::text(404, "not found");
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t FakeHttpServer::client_close_count() const {
  std::lock_guard lock(mutex_);
  return client_closes_;
}

bool FakeHttpServer::wait_for_client_closes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns false if the count is not reached within the timeout. record and note_client_close
  // both notify this condition variable.
  return changed_.wait_for(lock, timeout, [&] { return client_closes_ >= count; });
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace corvala::testing
