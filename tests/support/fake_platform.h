// A platform that tests control: a tick they set, and an in-memory settings
// store that records every read and write in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fake {

struct Tick {
  std::uint32_t now = 0;
  std::uint32_t advancePerReading = 0;  // the clock moving on between readings
  int readings = 0;
};
extern Tick tick;

struct StoreCall {
  enum class Kind { Read, Write } kind;
  std::string section, key, text, path;  // text: the default of a read, the value of a write
  bool operator==(const StoreCall&) const = default;
};

// Keys of section "vrem" of the one settings file, and the calls made.
struct Store {
  std::map<std::string, std::string> values;
  std::vector<StoreCall> calls;
};
extern Store store;

// Puts the plug-in and the fakes back as they are after the library loads.
void ResetAll();

}  // namespace fake
