// vrem's boundary with the host player: the descriptor that QueryModule hands
// out, the audio record of each frame, and the entry points' signatures.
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
VREM_EXPORT const ModuleDescriptor* VREM_CDECL QueryModule();

// Does nothing; may be called any number of times, in any order.
void VREM_CDECL InitModule();

}  // extern "C"
