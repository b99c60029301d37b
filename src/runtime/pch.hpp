// Precompiled once (corvala_pch) and reused by every layer: the heavy, stable headers.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <expected>
#include <memory>
#include <string>
#include <vector>
