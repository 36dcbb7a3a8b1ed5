/*
 * Defines the tick and settings functions of vrem::platform on top of two global objects, so tests
 * steer the clock and see each settings call. Writes land in the map that reads search, so a save
 * is visible to a later load.
 */
#include "tests/support/fake_platform.h"

#include <cstring>

#include "platform/platform.h"
#include "plugin/state.h"

namespace fake {

Tick tick;
Store store;

void ResetAll() {
  moduleState = ModuleState{};
  tick = Tick{};
  store = Store{};
}

}  // namespace fake

namespace vrem::platform {

std::uint32_t ReadTick() {
  ++fake::tick.readings;
  // The reading is taken before the clock moves on, so the first one returns exactly what the test
  // set.
  const std::uint32_t now = fake::tick.now;
  fake::tick.now += fake::tick.advancePerReading;
  return now;
}

void ReadProfileValue(const char* section, const char* key, const char* defaultText, char* buffer,
                      std::uint32_t capacity, const char* path) {
  fake::store.calls.push_back({fake::StoreCall::Kind::Read, section, key, defaultText, path});
  const auto found = fake::store.values.find(key);
  const std::string text = found == fake::store.values.end() ? defaultText : found->second;
  // Leaves room for the terminating zero; capacity must be at least 1.
  const std::size_t length = std::min<std::size_t>(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

void WriteProfileValue(const char* section, const char* key, const char* value, const char* path) {
  fake::store.calls.push_back({fake::StoreCall::Kind::Write, section, key, value, path});
  // Values are found by key alone; section and path are just recorded.
  fake::store.values[key] = value;
}

}  // namespace vrem::platform
