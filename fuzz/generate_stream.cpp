// The reply-line reader of the local model stream. The first byte of the input
// says where the body is cut into pieces and whether the transport fails after
// the last one; the rest is the body. What the reader hands on must not depend
// on where the cuts fall.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "check.hpp"
#include "fake_http_reply.hpp"
#include "ollama/streaming/generate_stream.hpp"

using namespace corvala;
using fuzz::check;

namespace {

std::string describe(const ollama::StreamItem& item) {
  if (!item) return "error " + item.error().display();
  const auto& c = *item;
  auto number = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : "-"; };
  return fmt::format("chunk {}|{}|{}|{}|{}|{}|{}|{}|{}|{}", c.model, c.created_at, c.response.value_or("-"), c.done,
                     c.context ? fmt::format("{}", *c.context) : "-", number(c.total_duration),
                     number(c.load_duration), number(c.prompt_eval_count), number(c.eval_count),
                     number(c.eval_duration));
}

Task<void> read_all(std::vector<std::string> pieces, bool fails, std::vector<std::string>& items) {
  // Named arguments only: g++ 12 frees a temporary handed to a coroutine too early.
  std::optional<std::string> failure;
  if (fails) failure = "connection reset";
  auto reply = co_await fuzz::fake_reply(std::move(pieces), std::move(failure));
  auto stream = ollama::generate_stream(std::move(reply));
  while (auto item = co_await stream.next()) items.push_back(describe(*item));
  check(!co_await stream.next(), "an item after the end of the stream");
}

std::vector<std::string> items_of(std::vector<std::string> pieces, bool fails) {
  boost::asio::io_context io;
  std::vector<std::string> items;
  boost::asio::co_spawn(io, read_all(std::move(pieces), fails, items), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  io.run();
  return items;
}

std::vector<std::string> cut(std::string_view body, std::size_t length) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < body.size(); at += length) pieces.emplace_back(body.substr(at, length));
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const auto body = fuzz::text_of(data + 1, size - 1);
  const bool fails = (control & 0x80) != 0;
  const std::size_t length = 1 + control % 32;

  const auto whole = items_of(cut(body, body.size() + 1), fails);
  const auto pieces = items_of(cut(body, length), fails);
  check(whole == pieces, "what the stream hands on depends on where the body is cut");

  const auto lines = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
  check(whole.size() <= lines + (fails ? 1 : 0), "more items than lines");
  if (fails) check(!whole.empty() && whole.back().starts_with("error "), "a failed transport without its item");
  return 0;
}
