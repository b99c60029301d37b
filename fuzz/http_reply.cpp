// The HTTP client reading a reply. A server on loopback, in this process,
// answers the client's request with the input's bytes (after the first) and
// closes; the first byte says into pieces of what length the server writes
// them. The head and the body the client reads, and whether it fails, must
// not depend on where the writes fall.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "check.hpp"
#include "http/client.hpp"

using namespace corvala;
using fuzz::check;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Reads the request's head, writes the reply in pieces of `length` bytes, closes.
// Not the tests' fake server: that one frames its own replies, runs a thread
// of its own and is not part of the fuzz build, which compiles only readers.
Task<void> serve(tcp::acceptor& acceptor, std::string reply, std::size_t length) {
  boost::system::error_code ec;
  auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  socket.set_option(tcp::no_delay(true), ec);
  asio::streambuf request;
  co_await asio::async_read_until(socket, request, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
  for (std::size_t at = 0; !ec && at < reply.size(); at += length) {
    co_await asio::async_write(socket, asio::buffer(reply.data() + at, std::min(length, reply.size() - at)),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
  // Until the client has read it all and closed: closing first could reset
  // the connection over bytes the client has not read yet.
  char ignored[512];
  while (!ec) co_await socket.async_read_some(asio::buffer(ignored), asio::redirect_error(asio::use_awaitable, ec));
}

// The status and the body as the client reads them, piece by piece, or its failure.
Task<std::string> fetch(std::uint16_t port) {
  auto client = http::Client::create({std::chrono::seconds(10), {}, http::ProxySettings{}});
  check(client.has_value(), "no client");
  http::Request request{"GET", fmt::format("http://127.0.0.1:{}/", port), {}, ""};
  auto reply = co_await client->send(std::move(request), http::Limit::UntilHead);
  // A failure counts, not its text: the library's head parser may name one
  // fault by another when the bytes arrive in other pieces.
  if (!reply) co_return "failed";
  std::string seen = fmt::format("{} ", reply->status());
  std::string body;
  for (;;) {
    auto got = co_await reply->append_piece(body);
    if (!got) co_return seen + body + " then failed";
    check(*got <= http::Response::kPieceBytes, "a piece larger than promised");
    if (*got == 0) break;
  }
  auto after = co_await reply->append_piece(body);
  check(after.has_value() && *after == 0, "more after the end of the body");
  co_return seen + body;
}

// One listening socket for every exchange.
struct Server {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

std::string exchange(const std::string& reply, std::size_t length) {
  static Server server;
  auto& io = server.io;
  auto& acceptor = server.acceptor;
  const std::uint16_t port = acceptor.local_endpoint().port();
  std::string seen;
  io.restart();
  auto rethrow = [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  };
  asio::co_spawn(io, serve(acceptor, reply, length), rethrow);
  asio::co_spawn(io, [&]() -> Task<void> { seen = co_await fetch(port); }, rethrow);
  io.run();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const std::size_t length = 1 + data[0] % 64;
  const std::string reply(fuzz::text_of(data + 1, size - 1));
  const auto whole = exchange(reply, reply.size() + 1);
  const auto pieces = exchange(reply, length);
  if (whole != pieces) std::fprintf(stderr, "in one write: %s\nin pieces of %zu: %s\n", whole.c_str(), length, pieces.c_str());
  check(whole == pieces, "what the client reads depends on where the reply is cut");
  return 0;
}
