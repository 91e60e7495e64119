// Names shared by the runtime kit: the Asio namespace and its error code.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace pallacor::runtime {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// A fault of g++ 12: a lambda (or other aggregate temporary) with
// non-trivial captures written inside a co_await expression is destroyed
// twice, so `co_await spawn_blocking([p = shared] {...})` frees `p` early.
// Name such a lambda first (`auto job = [...]{...}; co_await
// spawn_blocking(std::move(job));`). Captures by reference or raw pointer
// are unaffected.
//
// Every wait in this kit that is cancelled (an `a || b` time-out, an aborted
// task) ends by throwing boost::system::system_error with this code.
inline bool is_cancellation(const boost::system::system_error& e) { return e.code() == asio::error::operation_aborted; }

}  // namespace pallacor::runtime
