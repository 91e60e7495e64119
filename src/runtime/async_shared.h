// A long-lived object shared by reference count behind an asynchronous
// lock (the sign-in session, the VPN manager, the WAN-address text, the link
// telemetry): tasks take `mutex` and may hold it across awaits; nothing
// touches `value` without it.
#pragma once

#include <memory>
#include <utility>

#include "runtime/async_mutex.h"

namespace pallacor::runtime {

template <class T>
struct AsyncShared {
  template <class... Args>
  explicit AsyncShared(Args&&... args) : value(std::forward<Args>(args)...) {}

  runtime::AsyncMutex mutex;
  T value;
};

template <class T, class... Args>
std::shared_ptr<AsyncShared<T>> make_async_shared(Args&&... args) {
  return std::make_shared<AsyncShared<T>>(std::forward<Args>(args)...);
}

}  // namespace pallacor::runtime
