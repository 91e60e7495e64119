/*
 * Draws bytes from getrandom; the string and integer forms both go through random_fill and pass
 * its error on, so no partly filled value is returned.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace pallacor::util {

Expected<void> random_fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Flags 0: block until the kernel's pool is seeded, never read an
    // unseeded one.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call before it gave any bytes; done is unchanged, so the same
      // remainder is asked for again.
      if (errno == EINTR) continue;
      return unexpected(std::string("getrandom failed: ") + std::strerror(errno));
    }
    // getrandom may return fewer bytes than asked; the loop fetches the rest.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Expected<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  auto filled = random_fill(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  if (!filled) return unexpected(filled.error());
  return out;
}

Expected<std::uint64_t> random_u64() {
  std::uint8_t bytes[8];
  auto filled = random_fill(bytes);
  if (!filled) return unexpected(filled.error());
  std::uint64_t v = 0;
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

}  // namespace pallacor::util
