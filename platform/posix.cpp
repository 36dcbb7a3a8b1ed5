// The POSIX tick: a monotonic millisecond clock. The profile store lives in
// posix_profile.cpp.
#include <ctime>

#include "platform/platform.h"

namespace vrem::platform {

std::uint32_t ReadTick() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);  // cut to 32 bits: wraps like the Windows tick
}

}  // namespace vrem::platform
