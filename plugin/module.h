// vrem's boundary with the host player: the descriptor that QueryModule hands
// out, the audio record of each frame, and the five entry points with their
// contracts. Each is defined with its subsystem: QueryModule and InitModule in
// plugin/, RenderFrame in render/, LoadSettings and SaveSettings in settings/.
//
// Threading: the host calls the entry points from one thread at a time, never
// two at once; they share the module's static state without locks.
// QueryModule touches no state and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define VREM_CDECL __attribute__((cdecl))
#else
#define VREM_CDECL
#endif

#if defined(_WIN32)
#define VREM_EXPORT  // the .def file names the one export
#else
#define VREM_EXPORT __attribute__((visibility("default")))
#endif

inline constexpr int kSamplesPerChannel = 512;

// The host's audio record for one frame. The plug-in reads bytes 4 to 1027:
// two channels of signed 8-bit samples. The host's block may be longer.
struct AudioBlock {
  std::uint8_t reserved[4];
  std::int8_t waveform[2][kSamplesPerChannel];
};
static_assert(sizeof(AudioBlock) == 1028);

using InitModuleFn = void(VREM_CDECL*)();
using RenderFrameFn = std::int32_t(VREM_CDECL*)(std::uint32_t* pixels, std::int32_t width,
                                                std::int32_t height, std::int32_t pitch,
                                                const AudioBlock* audio);
using SettingsFn = std::int32_t(VREM_CDECL*)(const char* path);

// Constant for the library's lifetime; the host may keep the pointer until it
// unloads the library. The plug-in never reads it.
struct ModuleDescriptor {
  std::int32_t version;        // 0
  const char* displayName;     // ":: vrem -o- quarn ::"
  std::uint32_t requiredData;  // 3: bits 0 and 1
  InitModuleFn init;
  RenderFrameFn render;
  SettingsFn save;
  SettingsFn load;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(ModuleDescriptor) == 28);
static_assert(offsetof(ModuleDescriptor, displayName) == 4);
static_assert(offsetof(ModuleDescriptor, requiredData) == 8);
static_assert(offsetof(ModuleDescriptor, init) == 12);
static_assert(offsetof(ModuleDescriptor, render) == 16);
static_assert(offsetof(ModuleDescriptor, save) == 20);
static_assert(offsetof(ModuleDescriptor, load) == 24);
#endif

extern "C" {

// The library's only export. Returns the same descriptor on every call.
// Touches no state; any thread, at any time after load.
VREM_EXPORT const ModuleDescriptor* VREM_CDECL QueryModule();

// The entry points, reached through the descriptor alone. Each may be called
// at any time and in any order; none needs another to have run first. None
// keeps a pointer argument after it returns.

// Does nothing: reads and writes no state.
void VREM_CDECL InitModule();

// Once per display frame. Pixel (x, y) of the width x height frame is
// pixels[y * pitch + x]; pitch is in words and may be negative or wider than
// width. A call sooner than the frame-rate cap allows returns at once, reading
// nothing but the tick and writing nothing. Otherwise clears the rectangle and
// draws grid and trace, writing no word outside it, and reads bytes 4 to 1027
// of audio (null draws silence). Returns 1.
std::int32_t VREM_CDECL RenderFrame(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                                    std::int32_t pitch, const AudioBlock* audio);

// Reads "MaxFPS" and "MovingBackground" from section "vrem" of the INI file
// at path, replacing the settings in effect from the next RenderFrame on.
// Returns 1, whatever the file held.
std::int32_t VREM_CDECL LoadSettings(const char* path);

// Writes to the INI file at path the default of each key missing at the last
// load, then "Version" and "Author"; never a key that was present. Changes no
// state. Returns 1, whether or not the writes succeeded.
std::int32_t VREM_CDECL SaveSettings(const char* path);

}  // extern "C"
