/*
 * Turns rendered frames into files on disk and decides from the output name which kind of output
 * is wanted. KindOf reads the name, and OpenOutput then builds the sink for that kind; folders of
 * frames and contact sheets are done here, GIF and video elsewhere. Both sinks here check size and
 * memory in their constructors, so a hopeless render fails before its first frame. They work on a
 * temporary path and commit it in Finish, which must therefore come after the last Add.
 */
#include "tools/render/output.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>

#include "tools/render/guard.h"

namespace vrem::render {

namespace {

namespace fs = std::filesystem;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold in a UTF-8 name.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Must accept whatever FrameName produces, or a finished folder could not be replaced by the next
// render. The whole name has to match: frame-000042.png does, frame-42.png and
// frame-000042.png.bak do not.
bool IsFrameName(const std::string& name) {
  static const std::regex pattern("frame-[0-9]{6,}\\.png");
  return std::regex_match(name, pattern);
}

// Bytes a size takes, against what this machine can give: half its memory.
void CheckMemory(double bytes, const std::string& what) {
  const double memory =
      static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  if (bytes > memory / 2) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "%s needs %.1f GiB of memory, more than half of this machine's %.1f GiB",
                  what.c_str(), bytes / (1 << 30), memory / (1 << 30));
    throw std::runtime_error(message);
  }
}

// libpng refuses a side of more than a million pixels.
void CheckPngSize(int width, int height, const std::string& what) {
  constexpr int kPngLimit = 1000000;
  if (width > kPngLimit || height > kPngLimit)
    throw std::runtime_error(what + " would be " + std::to_string(width) + "x" +
                             std::to_string(height) + ", beyond PNG's limit of " +
                             std::to_string(kPngLimit) + " pixels a side");
}

// Six digits is a minimum, not a limit: 42 gives frame-000042.png and 1000000 gives
// frame-1000000.png.
std::string FrameName(std::int64_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(index));
  return name;
}

// Throws unless `folder`, shown as `name`, holds nothing but frames.
void CheckHoldsOnlyFrames(const fs::path& folder, const std::string& name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (!IsFrameName(entry.path().filename().string()))
      throw std::runtime_error("'" + name + "' holds " + entry.path().filename().string() +
                               ", which is no frame: it is not replaced");
}

// A folder of numbered frames, built beside the target and swapped in whole.
// An existing folder is replaced only if it holds nothing but frames, when
// the render starts and when it ends: a file saved into it meanwhile stays.
class FrameFolder : public FrameSink {
 public:
  explicit FrameFolder(const OutputPlan& plan) {
    // A trailing slash leaves the filename empty, so "out/" is reduced to "out"; otherwise
    // parent_path below would return the folder itself.
    const fs::path folder = fs::path(plan.path).filename().empty()
                                ? fs::path(plan.path).parent_path()
                                : fs::path(plan.path);
    // One look at it: another render's folder may make way for a moment
    // between two, and a folder is no file for being absent. A link counts
    // as what it leads to, and one that leads nowhere as a file.
    std::error_code error;
    const fs::file_status link = fs::symlink_status(folder, error);
    const fs::file_status status = fs::is_symlink(link) ? fs::status(folder, error) : link;
    if (fs::exists(link) && !fs::is_directory(status))
      throw std::runtime_error("'" + folder.string() + "' is a file, not a folder of frames");
    if (fs::is_directory(status)) CheckHoldsOnlyFrames(folder, folder.string());
    // A bare name such as "out" has an empty parent, which is_directory would reject, so the
    // current directory stands in.
    const fs::path parent = folder.parent_path().empty() ? "." : folder.parent_path();
    if (!fs::is_directory(parent, error))
      throw std::runtime_error("cannot create folder '" + folder.string() +
                               "': its parent is no folder");
    CheckPngSize(plan.width, plan.height, "a frame");
    // Starting with 7.0 makes the whole product floating point, so large sides cannot overflow
    // int.
    CheckMemory(7.0 * plan.width * plan.height,
                "a " + std::to_string(plan.width) + "x" + std::to_string(plan.height) + " frame");
    // The check runs on whatever path it is handed, but its message shows the name the user knows.
    // That name is captured by value because the callback outlives this constructor.
    temporary_.emplace(folder.string(), true, [name = folder.string()](const std::string& old) {
      CheckHoldsOnlyFrames(old, name);
    });
  }

  void Add(std::int64_t index, const host::Image& frame) override {
    host::WritePng((fs::path(temporary_->path()) / FrameName(index)).string(), frame,
                   (fs::path(temporary_->target()) / FrameName(index)).string());
  }

  void Finish(std::int64_t) override { temporary_->Commit(); }

 private:
  std::optional<Temporary> temporary_;
};

constexpr int kSheetGap = 2;
constexpr int kLabelHeight = 16;  // under each frame, its time
constexpr std::uint32_t kSheetGapColour = 0x808080;
constexpr std::uint32_t kLabelBackground = 0x101010;

// The frame's moment as m:ss.s (h:mm:ss.s from an hour on).
std::string TimeLabel(double seconds) {
  // Tenths are cut, not rounded: 59.96 s shows as 59.9. The small addend keeps a value just under
  // a tenth through floating-point error, such as 0.29999999999, from dropping to 0.2.
  const auto tenths = static_cast<long long>(std::floor(seconds * 10 + 1e-6));
  char text[32];
  // 36000 tenths make an hour. 3725.5 s is 37255 tenths and prints as 1:02:05.5; 75.5 s takes the
  // other branch and prints as 01:15.5.
  if (tenths >= 36000)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60,
                  tenths / 10 % 60, tenths % 10);
  else
    std::snprintf(text, sizeof text, "%02lld:%02lld.%lld", tenths / 600, tenths / 10 % 60,
                  tenths % 10);
  return text;
}

// Keeps the whole sheet in memory, copies in the chosen frames as they pass, and writes one PNG at
// the end.
class ContactSheet : public FrameSink {
 public:
  explicit ContactSheet(const OutputPlan& plan)
      : plan_(plan),
        count_(static_cast<int>(std::min<std::int64_t>(plan.sheetFrames, plan.frames))),
        columns_(std::min(plan.sheetColumns, count_)) {
    // Rounds up, so 10 frames in 4 columns take 3 rows. The division needs at least one column,
    // hence at least one frame.
    const int rows = (count_ + columns_ - 1) / columns_;
    // Gaps lie only between cells: 4 columns of 320 pixels give 4 * 322 - 2 = 1286.
    const std::int64_t width = std::int64_t{columns_} * (plan.width + kSheetGap) - kSheetGap;
    const std::int64_t height =
        std::int64_t{rows} * (plan.height + kLabelHeight + kSheetGap) - kSheetGap;
    // Clamping before the cast keeps a huge side huge; a wrapped value could pass the check.
    CheckPngSize(static_cast<int>(std::min<std::int64_t>(width, INT32_MAX)),
                 static_cast<int>(std::min<std::int64_t>(height, INT32_MAX)), "the contact sheet");
    CheckMemory(7.0 * static_cast<double>(width) * static_cast<double>(height) +
                    4.0 * plan.width * plan.height,
                "a " + std::to_string(width) + "x" + std::to_string(height) + " contact sheet");
    temporary_.emplace(plan.path, false);
    // The casts lose nothing, as CheckPngSize has already held both sides to a million.
    sheet_ = host::Image(static_cast<int>(width), static_cast<int>(height));
    // Cells left over in the last row keep this colour too.
    std::fill(sheet_.pixels.begin(), sheet_.pixels.end(), kSheetGapColour);
  }

  void Add(std::int64_t index, const host::Image& frame) override {
    // One comparison is enough because indices arrive in order and the picks rise: 4 picks from
    // 100 frames are 12, 37, 62 and 87. A skipped pick would leave every later cell empty. As
    // count_ never exceeds the number of frames, no two picks coincide.
    if (taken_ == count_ || index != Pick(taken_)) return;
    // Cells fill row by row: with 4 columns of 320x180 frames, the sixth (taken_ 5) lands at left
    // 322, top 198. Frames must have the planned size, from which the sheet was measured.
    const int left = taken_ % columns_ * (frame.width + kSheetGap);
    const int top = taken_ / columns_ * (frame.height + kLabelHeight + kSheetGap);
    for (int y = 0; y < frame.height; ++y)
      std::copy_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(y) * frame.width, frame.width,
                  &sheet_.At(left, top + y));
    Label(left, top + frame.height, frame.width,
          TimeLabel(plan_.startSeconds + static_cast<double>(index) / plan_.rate));
    ++taken_;
  }

  void Finish(std::int64_t) override {
    // The commit follows the write, so a write that throws never reaches it.
    host::WritePng(temporary_->path(), sheet_, temporary_->target());
    temporary_->Commit();
  }

 private:
  // The middle frame of each of count_ equal stretches of the run.
  std::int64_t Pick(int k) const { return (2 * k + 1) * plan_.frames / (2 * count_); }

  // A dark strip under the frame, its time centred in a system sans-serif
  // font: the sheet's pixel words are Cairo's RGB24 layout.
  void Label(int left, int top, int width, const std::string& text) {
    for (int y = top; y < top + kLabelHeight; ++y)
      std::fill_n(&sheet_.At(left, y), width, kLabelBackground);
    // Cairo draws straight into the sheet's own pixels, so sheet_ must not be resized while this
    // surface exists.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(sheet_.pixels.data()), CAIRO_FORMAT_RGB24, sheet_.width,
        sheet_.height, 4 * sheet_.width);
    cairo_t* cairo = cairo_create(surface);
    // The clip keeps text wider than a narrow frame from running into the neighbouring cell.
    cairo_rectangle(cairo, left, top, width, kLabelHeight);
    cairo_clip(cairo);
    cairo_select_font_face(cairo, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cairo, 11);
    cairo_text_extents_t extents;
    cairo_text_extents(cairo, text.c_str(), &extents);
    // Centres by advance width but never starts closer than 2 pixels to the left edge; top + 12 is
    // the baseline, leaving 4 rows for descenders.
    cairo_move_to(cairo, left + std::max(2.0, (width - extents.x_advance) / 2), top + 12);
    cairo_set_source_rgb(cairo, 0.85, 0.85, 0.85);
    cairo_show_text(cairo, text.c_str());
    cairo_destroy(cairo);
    // Completes any pending drawing before the pixels are read directly again.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
  }

  OutputPlan plan_;
  int count_;
  int columns_;
  int taken_ = 0;
  // Empty until the constructor's size checks have passed.
  std::optional<Temporary> temporary_;
  host::Image sheet_;
};

std::string Supported() {
  return ".png (a contact sheet), .gif, a video (" + VideoFormatNames() +
         ") or a folder of frames (a name ending in '/')";
}

}  // namespace

OutputKind KindOf(const std::string& path, std::string& format) {
  if (path.empty()) throw UsageError("the output name is empty");
  if (path == "-") {
    if (format.empty())
      throw UsageError("writing to standard output needs --format: " + VideoFormatNames());
    if (!IsVideoFormat(format))
      throw UsageError("--format '" + format +
                       "' is no video format; these are: " + VideoFormatNames());
    if (isatty(STDOUT_FILENO))
      throw UsageError("standard output is a terminal: redirect it to a file or a program");
    return OutputKind::Video;
  }
  if (!format.empty()) throw UsageError("--format is for standard output ('-o -') only");
  std::error_code error;
  // Tested before the extension, so an existing folder named "a.png" still receives frames.
  if (path.back() == '/' || fs::is_directory(path, error)) return OutputKind::Frames;
  const std::string extension = Lower(fs::path(path).extension().string());
  if (extension == ".png") return OutputKind::Sheet;
  if (extension == ".gif") return OutputKind::Gif;
  // The size test skips a name ending in a bare dot, whose extension is just ".".
  if (extension.size() > 1 && IsVideoFormat(extension.substr(1))) {
    // Handed back lower-case and without its dot, "clip.MP4" giving "mp4", the form in which the
    // video encoder looks up its container.
    format = extension.substr(1);
    return OutputKind::Video;
  }
  throw UsageError("cannot write '" + path + "': write " + Supported());
}

std::unique_ptr<FrameSink> OpenOutput(const OutputPlan& plan) {
  switch (plan.kind) {
    case OutputKind::Frames:
      return std::make_unique<FrameFolder>(plan);
    case OutputKind::Sheet:
      return std::make_unique<ContactSheet>(plan);
    case OutputKind::Gif:
      return OpenGif(plan);
    case OutputKind::Video:
      return OpenVideo(plan);
  }
  // Reached only by a value outside the enum, since each kind returns above.
  return nullptr;
}

}  // namespace vrem::render
