// Hosts may leave the FPU in any mode (some set the x87 to 24-bit precision
// before calling plug-ins). The drift's sine and cosine must be the double-
// precision results, so the maths runs in the default mode and the host's
// mode is put back afterwards, as the calling convention requires.
#pragma once

#include <cstdint>

namespace vrem {

struct FpuState {
  std::uint16_t x87Control;
  std::uint32_t mxcsr;
};

#if defined(__i386__) || defined(__x86_64__)

inline FpuState EnterDoubleMaths() {
  FpuState host;
  asm volatile("fnstcw %0" : "=m"(host.x87Control) : : "memory");
  asm volatile("stmxcsr %0" : "=m"(host.mxcsr) : : "memory");
  // 53-bit precision, round to nearest, all exceptions masked; the same
  // defaults for SSE, with denormals kept.
  const std::uint16_t x87Default = 0x027F;
  const std::uint32_t mxcsrDefault = 0x1F80;
  asm volatile("fldcw %0" : : "m"(x87Default) : "memory");
  asm volatile("ldmxcsr %0" : : "m"(mxcsrDefault) : "memory");
  return host;
}

inline void LeaveDoubleMaths(FpuState host) {
  asm volatile("fldcw %0" : : "m"(host.x87Control) : "memory");
  asm volatile("ldmxcsr %0" : : "m"(host.mxcsr) : "memory");
}

#else

inline FpuState EnterDoubleMaths() { return {}; }
inline void LeaveDoubleMaths(FpuState) {}

#endif

// Pins a value to this point of the program: the compiler may neither compute
// it later nor use it earlier, so no maths leaks out of the mode it needs.
template <class T>
inline void FpuBarrier(T& value) {
  asm volatile("" : "+m"(value));
}

}  // namespace vrem
