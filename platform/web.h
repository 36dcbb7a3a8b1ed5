// The browser platform's controls, for the page's glue: the tick that the core
// reads is the time the page hands in, and its settings are the page's options
// in place of a settings file.
#pragma once

#include <cstdint>

namespace vrem::platform::web {

// Every ReadTick until the next call yields `now`.
void SetTick(std::uint32_t now);

// How many times the core read the tick since the last SetTick: 1 on a call
// the frame-rate cap turned away, 2 on a drawn one.
int TickReadingsSinceSet();

// The text that reads of `key` yield from now on, whatever section or path
// they name; nullptr makes the key missing. Keys are never written.
enum class Key { MaxFps, MovingBackground };
void SetProfileValue(Key key, const char* value);

}  // namespace vrem::platform::web
