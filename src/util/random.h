// Random values from the operating system's cryptographic generator. A
// failure of the generator is reported, never papered over with a weaker
// source: keys, nonces and sign-in states must not be guessable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "util/expected.h"

namespace pallacor::util {

// Fills `out` completely, or fails with the system's error description.
Expected<void> random_fill(std::span<std::uint8_t> out);

// `n` random bytes.
Expected<std::string> random_bytes(std::size_t n);

// A uniformly random 64-bit number.
Expected<std::uint64_t> random_u64();

}  // namespace pallacor::util
