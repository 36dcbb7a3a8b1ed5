// The page's side of the WebAssembly module, for vrem.js: a frame buffer in
// the module's memory that the canvas shows, the one AudioBlock, and the tick
// and options handed to the platform. It drives the core as any host does,
// through the descriptor alone.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "host/audio.h"
#include "platform/web.h"
#include "plugin/module.h"

namespace {

AudioBlock audio;
float floatSamples[2][kSamplesPerChannel];

std::uint32_t* pixels = nullptr;
std::int32_t width = 0;
std::int32_t height = 0;

void SetOption(vrem::platform::web::Key key, bool given, std::int32_t value) {
  char text[12];  // "-2147483648" and the NUL
  *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
  vrem::platform::web::SetProfileValue(key, given ? text : nullptr);
}

}  // namespace

extern "C" {

// A width x height buffer, rows packed; its old content is lost. Null when the
// memory cannot grow that far.
EMSCRIPTEN_KEEPALIVE std::uint32_t* vrem_resize(std::int32_t newWidth, std::int32_t newHeight) {
  std::free(pixels);
  const auto count = static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight);
  pixels = static_cast<std::uint32_t*>(std::calloc(std::max<std::size_t>(count, 1), 4));
  width = pixels ? newWidth : 0;
  height = pixels ? newHeight : 0;
  return pixels;
}

// Where the page writes the next frame's samples: channel 0 then channel 1,
// 512 each, either as signed 8-bit samples or as floats for vrem_take_floats,
// which converts them as every vrem host does.
EMSCRIPTEN_KEEPALIVE std::int8_t* vrem_samples() { return audio.waveform[0]; }
EMSCRIPTEN_KEEPALIVE float* vrem_float_samples() { return floatSamples[0]; }

EMSCRIPTEN_KEEPALIVE void vrem_take_floats() {
  for (int channel = 0; channel < 2; ++channel)
    for (int i = 0; i < kSamplesPerChannel; ++i)
      audio.waveform[channel][i] = vrem::host::ToSample8(floatSamples[channel][i]);
}

// The options object's two settings; an option not given is a missing key.
EMSCRIPTEN_KEEPALIVE void vrem_load_options(std::int32_t maxFpsGiven, std::int32_t maxFps,
                                            std::int32_t movingBackgroundGiven,
                                            std::int32_t movingBackground) {
  SetOption(vrem::platform::web::Key::MaxFps, maxFpsGiven, maxFps);
  SetOption(vrem::platform::web::Key::MovingBackground, movingBackgroundGiven, movingBackground);
  QueryModule()->load("");
}

// One host call at `tick` milliseconds. Returns whether the frame was drawn;
// the buffer holds the last drawn frame as the canvas's bytes, which this
// build's core stores.
EMSCRIPTEN_KEEPALIVE std::int32_t vrem_render(std::uint32_t tick) {
  vrem::platform::web::SetTick(tick);
  QueryModule()->render(pixels, width, height, width, &audio);
  return vrem::platform::web::TickReadingsSinceSet() >= 2 ? 1 : 0;
}

// The built-in demo signal, made once: its interleaved stereo samples, their
// frame count and their rate, as three words for the page to read.
EMSCRIPTEN_KEEPALIVE const std::uintptr_t* vrem_demo_signal() {
  static const vrem::host::Audio demo = vrem::host::DemoSignal();
  static const std::uintptr_t view[] = {reinterpret_cast<std::uintptr_t>(demo.stereo.data()),
                                        static_cast<std::uintptr_t>(demo.Frames()),
                                        static_cast<std::uintptr_t>(demo.sampleRate)};
  return view;
}

// The floor that a drawn frame's cost is measured against: the buffer filled
// with 0, row by row.
EMSCRIPTEN_KEEPALIVE void vrem_fill_floor() {
  for (std::int32_t row = 0; row < height; ++row)
    std::fill_n(pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width), width,
                0u);
}

}  // extern "C"
