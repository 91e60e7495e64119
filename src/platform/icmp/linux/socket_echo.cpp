/*
 * Sends one ICMP echo request over a socket opened for that call and times the matching reply.
 * echo() builds header and payload in one buffer, fills in the checksum, sends it, then reads
 * packets until is_our_echo_reply() accepts one from the target address or the deadline passes.
 * Calls share only the atomic sequence counter, so they may run in parallel on one backend.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/icmp/icmp_echo.h"
#include "platform/icmp/linux/echo_reply.h"
#include "util/random.h"

namespace pallacor::platform::icmp {

namespace {

// Adds big-endian 16-bit words, an odd last byte counting as the high half of one, and folds
// carries back in: 0x1fffe becomes 0xffff. Type 8, id 1 and sequence 1 without payload add up to
// 0x0802, so the result is 0xf7fd in network order.
std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return htons(static_cast<std::uint16_t>(~sum));
}

// Owns the descriptor; a copy would close it twice. echo() assigns a new one only while fd is
// negative, so no open descriptor is lost.
class Socket {
 public:
  explicit Socket(int descriptor) : fd(descriptor) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd;
};

class SocketEcho final : public EchoBackend {
 public:
  std::optional<std::uint32_t> echo(std::uint32_t address, std::span<const std::uint8_t> payload,
                                    std::chrono::milliseconds timeout) override {
    // A datagram socket needs no privilege where ping_group_range admits us;
    // the kernel then owns the identifier and delivers only our replies.
    bool raw = false;
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (socket.fd < 0) {
      socket.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
      raw = true;
    }
    if (socket.fd < 0) return std::nullopt;

    const std::uint16_t id = static_cast<std::uint16_t>(util::random_u64().value_or(::getpid()));
    // Keeps the low 16 bits, so 65535 is followed by 0.
    const std::uint16_t sequence = static_cast<std::uint16_t>(++sequence_);

    icmphdr header{};
    header.type = ICMP_ECHO;
    header.un.echo.id = htons(id);
    header.un.echo.sequence = htons(sequence);
    const auto* header_bytes = reinterpret_cast<const std::uint8_t*>(&header);
    std::vector<std::uint8_t> packet(header_bytes, header_bytes + sizeof header);
    packet.insert(packet.end(), payload.begin(), payload.end());
    // Has to come after the payload is appended and while the checksum field is still zero, since
    // the sum covers both.
    const std::uint16_t sum = checksum(packet.data(), packet.size());
    std::memcpy(packet.data() + offsetof(icmphdr, checksum), &sum, sizeof sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    const auto started = std::chrono::steady_clock::now();
    if (::sendto(socket.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
      return std::nullopt;

    const auto deadline = started + timeout;
    std::array<std::uint8_t, 1500> reply{};
    for (;;) {
      // Worked out anew each round, so that foreign packets cannot stretch the wait. Less than one
      // millisecond left counts as none.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{socket.fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      const ssize_t n =
          ::recvfrom(socket.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
      if (n <= 0 || from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
      if (!is_our_echo_reply(std::span(reply.data(), static_cast<std::size_t>(n)), raw, id, sequence)) continue;
      // Rounded down: a reply after 0.4 ms gives 0, which is still an answer, unlike nullopt.
      const auto rtt =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      return static_cast<std::uint32_t>(rtt.count());
    }
  }

 private:
  std::atomic<std::uint32_t> sequence_{0};
};

}  // namespace

std::shared_ptr<EchoBackend> system_echo_backend() { return std::make_shared<SocketEcho>(); }

}  // namespace pallacor::platform::icmp
