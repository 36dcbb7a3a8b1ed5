// Settings texts and what a load makes of them, shared by the tests against
// the recording store and those against real files.
#pragma once

#include <cstdint>
#include <ostream>

namespace test {

struct MaxFpsCase {
  const char* text;
  std::int32_t maxFps;
  std::uint32_t intervalMs;
  std::int32_t absent;
};

inline void PrintTo(const MaxFpsCase& c, std::ostream* out) {
  *out << "MaxFPS=\"" << c.text << '"';
}

inline constexpr MaxFpsCase kMaxFpsCases[] = {
    {"30", 30, 33, 0},          {"59.94", 59, 16, 0},
    {"7", 7, 142, 0},           {"+75fps", 75, 13, 0},
    {"1000", 1000, 1, 0},       {"1001", 1001, 0, 0},
    {"250000", 250000, 0, 0},   {"0", 1, 1000, 0},
    {"-5", 1, 1000, 0},         {"-12345", 1, 1000, 0},
    {"", 1, 1000, 0},           {"fast", 1, 1000, 0},
    {"0x40", 1, 1000, 0},       {"- 60", 1, 1000, 0},
    {"+-60", 1, 1000, 0},       {"2147483648", 1, 1000, 0},  // wraps to -2^31
    {"4294967396", 100, 10, 0},                              // 2^32 + 100 wraps to 100
    {"12345", 100, 10, 1},      {"+12345", 100, 10, 1},
    {"012345", 100, 10, 1},     {"\t\v\f 12345abc", 100, 10, 1},
};

struct DriftCase {
  const char* text;
  std::int32_t moving;
  std::int32_t absent;
};

inline void PrintTo(const DriftCase& c, std::ostream* out) {
  *out << "MovingBackground=\"" << c.text << '"';
}

inline constexpr DriftCase kDriftCases[] = {
    {"1", 1, 0},   {"2", 1, 0},    {"-1", 1, 0}, {"12346", 1, 0}, {"0", 0, 0},     {"", 0, 0},
    {"yes", 0, 0}, {"true", 0, 0}, {"on", 0, 0}, {"0x1", 0, 0},   {"12345", 0, 1},
};

}  // namespace test
