// Stands in for src/http/client.cpp in the stream reader's target: if the real
// client were linked as well, its definitions of these members would clash at
// link time, so the substitution cannot go unnoticed.
#include "fake_http_reply.hpp"

#include <deque>
#include <utility>

namespace corvala::http {

class Connection {
 public:
  std::deque<std::string> pieces;
  std::optional<std::string> failure;
};

struct Client::Shared {};

Response::Response() = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

Response::Response(std::shared_ptr<Connection> connection, unsigned status, std::vector<Header> headers)
    : connection_(std::move(connection)), status_(status), headers_(std::move(headers)) {}

std::optional<std::string> Response::header(std::string_view) const { return std::nullopt; }

Task<std::expected<std::optional<std::string>, Failure>> Response::next_piece() {
  if (!connection_) co_return std::optional<std::string>{};
  if (connection_->pieces.empty()) {
    if (connection_->failure) co_return std::unexpected(Failure{FailureKind::Other, *connection_->failure});
    co_return std::optional<std::string>{};
  }
  auto piece = std::move(connection_->pieces.front());
  connection_->pieces.pop_front();
  co_return std::optional<std::string>(std::move(piece));
}

Task<std::expected<std::size_t, Failure>> Response::append_piece(std::string& out) {
  auto piece = co_await next_piece();
  if (!piece) co_return std::unexpected(std::move(piece.error()));
  if (!*piece) co_return 0;
  out += **piece;
  co_return (*piece)->size();
}

Task<std::expected<std::string, Failure>> Response::text() {
  std::string body;
  while (true) {
    auto piece = co_await next_piece();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (!*piece) co_return body;
    body += **piece;
  }
}

Task<std::expected<std::string, Failure>> Response::text(std::size_t max_bytes) {
  auto body = co_await text();
  if (body && body->size() > max_bytes) body->resize(max_bytes);
  co_return body;
}

std::expected<Client, Failure> Client::create(ClientOptions) { return Client(std::make_shared<Shared>()); }

std::optional<std::chrono::milliseconds> Client::time_limit() const { return std::nullopt; }

// Every request is answered 200 with the pieces carried in its headers' values
// and the failure, if any, in its body.
Task<std::expected<Response, Failure>> Client::send(Request request, Limit) const {
  auto connection = std::make_shared<Connection>();
  for (auto& header : request.headers) connection->pieces.push_back(std::move(header.value));
  if (!request.body.empty()) connection->failure = std::move(request.body);
  co_return Response(std::move(connection), 200, {});
}

}  // namespace corvala::http

namespace corvala::fuzz {

Task<http::Response> fake_reply(std::vector<std::string> pieces, std::optional<std::string> failure) {
  auto client = http::Client::create({});
  http::Request request;
  for (auto& piece : pieces) {
    if (!piece.empty()) request.headers.push_back({"piece", std::move(piece)});  // a piece is never empty
  }
  if (failure) request.body = failure->empty() ? "failed" : std::move(*failure);
  auto reply = co_await client->send(std::move(request));
  co_return std::move(*reply);
}

}  // namespace corvala::fuzz
