// A started runtime per test, and helpers to drive tasks on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "runtime/runtime.h"

namespace pallacor::runtime::testing {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() : rt_(RuntimeOptions{.blocking_threads = 4}) { rt_.start(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return rt_.block_on(std::move(task));
  }

  // Lets every task that is ready run until it suspends again: a handful of
  // round trips through the runtime's queue.
  static asio::awaitable<void> settle() {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 8; ++i) co_await asio::post(ex, asio::use_awaitable);
  }

  Runtime rt_;
};

}  // namespace pallacor::runtime::testing
