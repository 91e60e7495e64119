/*
 * Supplies the Clock that reads the machine's wall and monotonic time; callers share one instance,
 * created on the first call to system_clock().
 */
#include "util/clock.h"

namespace pallacor::util {

namespace {
class SystemClock final : public Clock {
 public:
  std::int64_t now_unix_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace pallacor::util
