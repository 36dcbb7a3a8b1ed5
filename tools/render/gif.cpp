// An animated GIF, written frame by frame. Its palette is the picture's own
// colours (the grid's few shades, the trace and black), collected as they
// appear, so every pixel keeps its exact colour with no dithering. Each frame
// stores only the rectangle that changed. A GIF counts time in hundredths of
// a second, and players stretch delays under 2 hundredths: each frame is
// shown from its own moment rounded to the hundredth, frames closer than 2
// hundredths to the last one shown are left out, and the last one lasts to
// the end, so the whole plays for the rendered time within a hundredth.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tools/render/guard.h"
#include "tools/render/output.h"

namespace vrem::render {

namespace {

constexpr int kMaxColours = 256;
constexpr std::int64_t kShortestDelay = 2;  // hundredths that every player honours

// Packs LZW codes into GIF's sub-blocks of up to 255 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(std::FILE* file) : file_(file) {}
  void Put(int code, int bits) {
    buffer_ |= static_cast<std::uint32_t>(code) << count_;
    count_ += bits;
    while (count_ >= 8) {
      Byte(static_cast<std::uint8_t>(buffer_));
      buffer_ >>= 8;
      count_ -= 8;
    }
  }
  void Close() {
    if (count_ > 0) Byte(static_cast<std::uint8_t>(buffer_));
    if (used_ > 0) FlushBlock();
    std::fputc(0, file_);  // the block terminator
  }

 private:
  void Byte(std::uint8_t value) {
    block_[used_++] = value;
    if (used_ == 255) FlushBlock();
  }
  void FlushBlock() {
    std::fputc(used_, file_);
    std::fwrite(block_.data(), 1, static_cast<std::size_t>(used_), file_);
    used_ = 0;
  }

  std::FILE* file_;
  std::uint32_t buffer_ = 0;
  int count_ = 0;
  std::array<std::uint8_t, 255> block_{};
  int used_ = 0;
};

// GIF's variable-width LZW: codes grow to 12 bits, then the table starts over.
void WriteLzw(std::FILE* file, int minBits, const std::vector<std::uint8_t>& indices) {
  constexpr int kTableSize = 8192;  // open addressing, at most 4096 codes in use
  std::vector<std::int32_t> keys(kTableSize, -1);
  std::vector<std::int16_t> codes(kTableSize);
  const int clear = 1 << minBits;
  int bits = minBits + 1, last = clear + 1;
  CodeWriter out(file);
  std::fputc(minBits, file);
  out.Put(clear, bits);
  int prefix = indices[0];
  for (std::size_t i = 1; i < indices.size(); ++i) {
    const int key = prefix << 8 | indices[i];
    std::size_t slot = static_cast<std::size_t>(key * 2654435761u >> 19) % kTableSize;
    while (keys[slot] != -1 && keys[slot] != key) slot = (slot + 1) % kTableSize;
    if (keys[slot] == key) {
      prefix = codes[slot];
      continue;
    }
    out.Put(prefix, bits);
    keys[slot] = key;
    codes[slot] = static_cast<std::int16_t>(++last);
    if (last >= 1 << bits) ++bits;
    if (last == 4095) {
      out.Put(clear, bits);
      std::fill(keys.begin(), keys.end(), -1);
      bits = minBits + 1;
      last = clear + 1;
    }
    prefix = indices[i];
  }
  out.Put(prefix, bits);
  out.Put(clear, bits);
  out.Put(clear + 1, minBits + 1);
  out.Close();
}

void Put16(std::FILE* file, int value) {
  std::fputc(value & 0xFF, file);
  std::fputc(value >> 8 & 0xFF, file);
}

// The bits of a colour table that holds `colours` entries (GIF tables hold 2^n).
int TableBits(int colours) {
  int bits = 1;
  while (1 << bits < colours) ++bits;
  return bits;
}

// The temporary's descriptor as a stream; closed if it cannot become one.
std::FILE* StreamOf(Temporary& temporary) {
  const int descriptor = temporary.TakeDescriptor();
  std::FILE* file = fdopen(descriptor, "wb");
  if (!file) close(descriptor);
  return file;
}

class GifWriter : public FrameSink {
 public:
  explicit GifWriter(const OutputPlan& plan)
      : plan_(plan),
        temporary_(plan.path, false),
        file_(StreamOf(temporary_)),
        shown_(static_cast<std::size_t>(plan.width) * plan.height),
        indices_(shown_.size()) {
    if (!file_) throw Failure("cannot write", plan.path, errno);
  }

  ~GifWriter() override {
    if (file_) std::fclose(file_);
  }

  void Add(std::int64_t index, const host::Image& frame) override {
    const std::int64_t at = Hundredths(index);
    if (pending_ && at - pending_->at < kShortestDelay) return;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) indices_[i] = IndexOf(frame.pixels[i]);
    if (!pending_) {
      WriteHeader();
      pending_ = Pending{at, 0, 0, plan_.width, plan_.height, {}};
      pending_->indices = indices_;
      shown_ = indices_;
      return;
    }
    // The smallest rectangle that holds every changed pixel.
    int left = plan_.width, right = -1, top = plan_.height, bottom = -1;
    for (int y = 0; y < plan_.height; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * plan_.width;
      for (int x = 0; x < plan_.width; ++x)
        if (indices_[row + x] != shown_[row + x]) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = y;
        }
    }
    if (right < 0) return;  // nothing changed: the shown frame lasts longer
    WritePending(at - pending_->at);
    // A full disk ends the render at once, not after the last frame.
    if (std::ferror(file_)) throw Failure("cannot write", plan_.path, errno);
    Pending next{at, left, top, right - left + 1, bottom - top + 1, {}};
    for (int y = top; y <= bottom; ++y) {
      const auto row = indices_.begin() + static_cast<std::ptrdiff_t>(y) * plan_.width;
      next.indices.insert(next.indices.end(), row + left, row + right + 1);
    }
    pending_ = std::move(next);
    shown_.swap(indices_);
  }

  void Finish(std::int64_t frames) override {
    if (pending_) WritePending(std::max(kShortestDelay, Hundredths(frames) - pending_->at));
    std::fputc(0x3B, file_);  // the trailer
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_) &&
                         (temporary_.IsPipe() || fsync(fileno(file_)) == 0);
    const int error = errno;
    std::fclose(file_);
    file_ = nullptr;
    if (!written) throw Failure("cannot write", plan_.path, error);
    temporary_.Commit();
  }

 private:
  struct Pending {
    std::int64_t at;  // hundredths of a second from the start
    int left, top, width, height;
    std::vector<std::uint8_t> indices;
  };

  std::int64_t Hundredths(std::int64_t frame) const {
    return std::llround(static_cast<double>(frame) * 100 / plan_.rate);
  }

  // A colour beyond the 256th (which the plug-in never draws) takes the
  // nearest one already in the palette.
  std::uint8_t IndexOf(std::uint32_t colour) {
    if (colour == lastColour_) return lastIndex_;
    lastColour_ = colour;
    if (const auto found = lookup_.find(colour); found != lookup_.end())
      return lastIndex_ = found->second;
    if (palette_.size() < kMaxColours) {
      palette_.push_back(colour);
      return lastIndex_ = lookup_[colour] = static_cast<std::uint8_t>(palette_.size() - 1);
    }
    auto distance = [&](std::uint32_t c) {
      int sum = 0;
      for (const int shift : {0, 8, 16}) {
        const int d =
            static_cast<int>(c >> shift & 0xFF) - static_cast<int>(colour >> shift & 0xFF);
        sum += d * d;
      }
      return sum;
    };
    const auto nearest = std::min_element(palette_.begin(), palette_.end(), [&](auto a, auto b) {
      return distance(a) < distance(b);
    });
    return lastIndex_ = lookup_[colour] = static_cast<std::uint8_t>(nearest - palette_.begin());
  }

  void WriteTable(int bits) {
    for (int i = 0; i < 1 << bits; ++i) {
      const std::uint32_t colour = i < static_cast<int>(palette_.size()) ? palette_[i] : 0;
      std::fputc(static_cast<int>(colour >> 16 & 0xFF), file_);
      std::fputc(static_cast<int>(colour >> 8 & 0xFF), file_);
      std::fputc(static_cast<int>(colour & 0xFF), file_);
    }
  }

  // The screen and the first frame's colours as the global table, and a loop forever.
  void WriteHeader() {
    std::fwrite("GIF89a", 1, 6, file_);
    Put16(file_, plan_.width);
    Put16(file_, plan_.height);
    globalColours_ = static_cast<int>(palette_.size());
    globalBits_ = TableBits(globalColours_);
    std::fputc(0xF0 | (globalBits_ - 1), file_);  // a global table, 8-bit colour
    std::fputc(0, file_);                         // background: index 0
    std::fputc(0, file_);                         // square pixels
    WriteTable(globalBits_);
    std::fwrite("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 1, 19, file_);
  }

  void WritePending(std::int64_t delay) {
    const Pending& frame = *pending_;
    // Graphic control: kept in place under the next frame, this frame's delay.
    std::fwrite("\x21\xF9\x04\x04", 1, 4, file_);
    Put16(file_, static_cast<int>(std::min<std::int64_t>(delay, 65535)));
    std::fputc(0, file_);
    std::fputc(0, file_);
    std::fputc(0x2C, file_);
    Put16(file_, frame.left);
    Put16(file_, frame.top);
    Put16(file_, frame.width);
    Put16(file_, frame.height);
    // A colour that came after the global table brings a table of its own.
    const int used = *std::max_element(frame.indices.begin(), frame.indices.end()) + 1;
    int bits = globalBits_;
    if (used > globalColours_) {
      bits = TableBits(static_cast<int>(palette_.size()));
      std::fputc(0x80 | (bits - 1), file_);
      WriteTable(bits);
    } else {
      std::fputc(0, file_);
    }
    WriteLzw(file_, std::max(2, bits), frame.indices);
    ThrowIfStopped();
  }

  OutputPlan plan_;
  Temporary temporary_;
  std::FILE* file_;
  std::vector<std::uint32_t> palette_;
  std::unordered_map<std::uint32_t, std::uint8_t> lookup_;
  std::uint32_t lastColour_ = 0xFFFFFFFF;
  std::uint8_t lastIndex_ = 0;
  int globalColours_ = 0, globalBits_ = 1;
  std::vector<std::uint8_t> shown_;    // what the GIF shows once the pending frame is written
  std::vector<std::uint8_t> indices_;  // the frame being added
  std::optional<Pending> pending_;
};

}  // namespace

std::unique_ptr<FrameSink> OpenGif(const OutputPlan& plan) {
  return std::make_unique<GifWriter>(plan);
}

}  // namespace vrem::render
