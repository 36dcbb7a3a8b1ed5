// A pixel's word from its colour as 0xRRGGBB. Hosts take 0x00RRGGBB words;
// the browser build (VREM_CANVAS_WORDS) stores the canvas's bytes instead,
// red, green, blue and an opaque alpha in memory order, so that the page
// hands a frame to the canvas as it stands rather than turning every word
// over in a pass of its own.
#pragma once

#include <cstdint>

namespace vrem {

constexpr std::uint32_t PixelWord(std::uint32_t rgb) {
#if defined(VREM_CANVAS_WORDS)
  return 0xFF000000u | (rgb & 0xFFu) << 16 | (rgb & 0xFF00u) | (rgb >> 16 & 0xFFu);
#else
  return rgb;
#endif
}

// What a frame is cleared to.
inline constexpr std::uint32_t kBackground = PixelWord(0x000000);

}  // namespace vrem
