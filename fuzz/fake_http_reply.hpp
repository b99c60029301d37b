#pragma once
// A reply whose body arrives in the pieces given, without any connection. The
// stream reader's target links fake_http_reply.cpp in place of the real HTTP
// client (it defines the client's and the reply's members), so the reader runs
// unchanged on bytes cut wherever the fuzzer likes.
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "runtime/task.hpp"

namespace corvala::fuzz {

// `failure`: the transport fails after the last piece instead of ending the body.
Task<http::Response> fake_reply(std::vector<std::string> pieces, std::optional<std::string> failure);

}  // namespace corvala::fuzz
