// Names shared by the runtime kit: the Asio namespace and its error code.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace pallacor::runtime {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// Every wait in this kit that is cancelled (an `a || b` time-out, an aborted
// task) ends by throwing boost::system::system_error with this code.
inline bool is_cancellation(const boost::system::system_error& e) {
  return e.code() == asio::error::operation_aborted;
}

}  // namespace pallacor::runtime
