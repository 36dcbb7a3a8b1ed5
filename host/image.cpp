/*
 * Converts between packed pixel words and the R, G, B byte triples that libpng's simplified API
 * exchanges. Writing goes through RgbBytes, and reading packs the triples back into words. Stdio
 * streams are held by a unique_ptr, so a throw on either path still closes them.
 */
#include "host/image.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vrem::host {

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

File Open(const std::string& path, const char* mode) {
  File file(std::fopen(path.c_str(), mode), std::fclose);
  if (!file) throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
  return file;
}

}  // namespace

std::vector<std::uint8_t> RgbBytes(const Image& image) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(image.pixels.size() * 3);
  for (const std::uint32_t word : image.pixels) {
    // The casts keep the low 8 bits: 0x00123456 gives 0x12, 0x34, 0x56, and the top byte is
    // dropped.
    bytes.push_back(static_cast<std::uint8_t>(word >> 16));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word));
  }
  return bytes;
}

void WritePng(const std::string& path, const Image& image, const std::string& name) {
  // Used in messages alone; the file itself is opened under `path`.
  const std::string& shown = name.empty() ? path : name;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  const std::vector<std::uint8_t> bytes = RgbBytes(image);
  File file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) throw std::runtime_error("cannot write '" + shown + "': " + std::strerror(errno));
  // libpng says only "Write Error" where the stream failed: the stream's own
  // error says why (a full disk, a size limit).
  if (!png_image_write_to_stdio(&png, file.get(), 0, bytes.data(), 0, nullptr))
    throw std::runtime_error("cannot write '" + shown + "': " +
                             (std::ferror(file.get()) ? std::strerror(errno) : png.message));
  // Closing flushes what stdio still buffers, so a write error may first show here. The release
  // gives up ownership beforehand, or the deleter would close the stream a second time.
  if (std::fclose(file.release()) != 0)
    throw std::runtime_error("cannot write '" + shown + "': " + std::strerror(errno));
}

Image ReadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  File file = Open(path, "rb");
  if (!png_image_begin_read_from_stdio(&png, file.get()))
    throw std::runtime_error("cannot read '" + path + "': " + png.message);
  // Must come after the header is read, which sets the format to the file's own, and before
  // PNG_IMAGE_SIZE, which depends on it. Changing it makes libpng convert to 3 bytes per pixel.
  png.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr))
    throw std::runtime_error("cannot read '" + path + "': " + png.message);
  Image image(static_cast<int>(png.width), static_cast<int>(png.height));
  // The row stride of 0 above means rows without padding, so pixel i starts at byte 3 * i across
  // row ends too.
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] =
        std::uint32_t{bytes[3 * i]} << 16 | std::uint32_t{bytes[3 * i + 1]} << 8 | bytes[3 * i + 2];
  return image;
}

}  // namespace vrem::host
