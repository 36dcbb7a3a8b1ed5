// Frames as the plug-in draws them, and their way into image files. A pixel is
// a 32-bit word 0x00RRGGBB (BGRA bytes in memory on little-endian machines);
// it becomes R, G, B bytes only here, where an image file or stream is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrem::host {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // row-major, top row first, pitch = width

  Image() = default;
  Image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
  std::uint32_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// R, G, B bytes per pixel, top row first.
std::vector<std::uint8_t> RgbBytes(const Image& image);

// Writes an 8-bit RGB PNG. Throws std::runtime_error on failure, with the
// system's reason, naming the file as `name`: the name a file written under
// a temporary one is to have, or else the path.
void WritePng(const std::string& path, const Image& image, const std::string& name = "");

// Reads a PNG of any colour type back into pixel words (alpha dropped). Throws
// std::runtime_error naming the path on failure.
Image ReadPng(const std::string& path);

}  // namespace vrem::host
