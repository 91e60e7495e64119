#include "lib/runtime_handover.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <utility>

namespace pallacor::lib {

namespace {

// Tells `done` on the event loop, once, however the work ended: a handler
// destroyed without being called (the runtime stopped first) counts as not
// completed.
class Report {
 public:
  Report(std::weak_ptr<AppHandle> app, std::function<void(bool)> done) : app_(std::move(app)), done_(std::move(done)) {}
  Report(Report&& other) noexcept : app_(std::move(other.app_)), done_(std::exchange(other.done_, {})) {}
  Report& operator=(Report&&) = delete;
  ~Report() { post(false); }

  void operator()(std::exception_ptr error) { post(!error); }

 private:
  void post(bool completed) {
    auto done = std::exchange(done_, {});
    if (!done) return;
    if (auto app = app_.lock()) app->post([done = std::move(done), completed] { done(completed); });
  }

  std::weak_ptr<AppHandle> app_;
  std::function<void(bool)> done_;
};

}  // namespace

void hand_to_runtime(const std::shared_ptr<AppHandle>& app, boost::asio::any_io_executor runtime,
                     boost::asio::awaitable<void> work, std::function<void(bool completed)> done) {
  boost::asio::co_spawn(std::move(runtime), std::move(work), Report(app, std::move(done)));
}

}  // namespace pallacor::lib
