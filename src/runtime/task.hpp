#pragma once
// The coroutine type of every command and background task. Kept apart from
// runtime.hpp so that command headers pull in no more of asio than this.
#include <boost/asio/awaitable.hpp>

namespace corvala {

template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace corvala
