#pragma once
// The one way to pass an error on: in a function returning std::expected<T, E>
// (or a coroutine, with the CO_ forms), a step whose result is a
// std::expected<U, E> either gives its value or ends the caller with the same
// error, unchanged. An error that must become another kind is converted by hand
// at the call site, where the conversion can be read.
//   CORVALA_TRY(record, RecordReader::open(value, kShape, context));
//   CORVALA_CO_TRY(reply, co_await send_request("tools/list", std::nullopt));
//   CORVALA_TRY_VOID(check_api_key_format(key));   // a std::expected<void, E>
#include <expected>
#include <utility>

// Declares `var` holding the value of `expr`, or returns its error.
#define CORVALA_TRY(var, expr)                                                   \
  auto var##_tried = (expr);                                                     \
  if (!var##_tried) return std::unexpected(std::move(var##_tried.error()));      \
  auto var = std::move(*var##_tried)

#define CORVALA_CO_TRY(var, expr)                                                \
  auto var##_tried = (expr);                                                     \
  if (!var##_tried) co_return std::unexpected(std::move(var##_tried.error()));   \
  auto var = std::move(*var##_tried)

// Runs `expr`, which gives no value, and returns its error if it failed.
#define CORVALA_TRY_VOID(expr)                                                   \
  do {                                                                           \
    auto corvala_tried = (expr);                                                 \
    if (!corvala_tried) return std::unexpected(std::move(corvala_tried.error())); \
  } while (false)

#define CORVALA_CO_TRY_VOID(expr)                                                \
  do {                                                                           \
    auto corvala_tried = (expr);                                                 \
    if (!corvala_tried) co_return std::unexpected(std::move(corvala_tried.error())); \
  } while (false)
