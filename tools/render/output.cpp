#include "tools/render/output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vrem::render {

namespace {

namespace fs = std::filesystem;

std::runtime_error Failure(const std::string& what, const std::string& path, int error) {
  return std::runtime_error(what + " '" + path + "': " + std::strerror(error));
}

// Creates (or truncates) the file, to learn now whether it can be written.
void ProbeWritable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw Failure("cannot write", path, errno);
  std::fclose(file);
}

class FrameFolder : public FrameSink {
 public:
  explicit FrameFolder(const std::string& path) : folder_(path) {
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error || !fs::is_directory(folder_))
      throw Failure("cannot create folder", path, error ? error.value() : ENOTDIR);
  }

  void Add(std::int64_t index, const host::Image& frame) override {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(index));
    host::WritePng((folder_ / name).string(), frame);
  }

  void Finish() override {}

 private:
  fs::path folder_;
};

constexpr int kSheetGap = 2;
constexpr std::uint32_t kSheetGapColour = 0x808080;

class ContactSheet : public FrameSink {
 public:
  explicit ContactSheet(const OutputPlan& plan)
      : path_(plan.path),
        count_(static_cast<int>(std::min<std::int64_t>(plan.sheetFrames, plan.frames))),
        frames_(plan.frames),
        columns_(std::min(plan.sheetColumns, count_)) {
    ProbeWritable(path_);
    const int rows = (count_ + columns_ - 1) / columns_;
    sheet_ = host::Image(columns_ * (plan.width + kSheetGap) - kSheetGap,
                         rows * (plan.height + kSheetGap) - kSheetGap);
    std::fill(sheet_.pixels.begin(), sheet_.pixels.end(), kSheetGapColour);
  }

  void Add(std::int64_t index, const host::Image& frame) override {
    if (taken_ == count_ || index != Pick(taken_)) return;
    const int left = taken_ % columns_ * (frame.width + kSheetGap);
    const int top = taken_ / columns_ * (frame.height + kSheetGap);
    for (int y = 0; y < frame.height; ++y)
      std::copy_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(y) * frame.width, frame.width,
                  &sheet_.At(left, top + y));
    ++taken_;
  }

  void Finish() override { host::WritePng(path_, sheet_); }

 private:
  // The middle frame of each of count_ equal stretches of the run.
  std::int64_t Pick(int k) const { return (2 * k + 1) * frames_ / (2 * count_); }

  std::string path_;
  int count_;
  std::int64_t frames_;
  int columns_;
  int taken_ = 0;
  host::Image sheet_;
};

// ffmpeg reads raw RGB frames from a pipe. It runs from an argument vector,
// never through a shell, and the output is named with "file:" so that no
// path can pass for an option or a protocol.
std::vector<std::string> FfmpegArguments(const OutputPlan& plan, const std::string& extension,
                                         const std::string& soundtrack) {
  std::vector<std::string> args = {
      "ffmpeg",      "-hide_banner",
      "-loglevel",   "error",
      "-nostdin",    "-y",
      "-f",          "rawvideo",
      "-pix_fmt",    "rgb24",
      "-video_size", std::to_string(plan.width) + "x" + std::to_string(plan.height),
      "-framerate",  std::to_string(plan.rate),
      "-i",          "pipe:0"};
  if (!soundtrack.empty()) {
    const std::string codec = extension == ".webm" ? "libopus" : "aac";
    args.insert(args.end(), {"-i", "file:" + soundtrack, "-c:a", codec, "-shortest"});
  }
  const std::vector<std::string> encoding =
      extension == ".gif"
          ? std::vector<std::string>{"-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse"}
      : extension == ".webm"
          ? std::vector<std::string>{"-c:v",      "libvpx-vp9", "-pix_fmt",  "yuv420p",
                                     "-b:v",      "0",          "-crf",      "32",
                                     "-deadline", "realtime",   "-cpu-used", "8"}
          // H.264 in 4:2:0 plays everywhere, and needs even dimensions.
          : std::vector<std::string>{"-c:v",      "libx264",   "-pix_fmt",
                                     "yuv420p",   "-vf",       "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                                     "-movflags", "+faststart"};
  args.insert(args.end(), encoding.begin(), encoding.end());
  args.push_back("file:" + plan.path);
  return args;
}

// Removed with its owner, also when the owner's constructor throws.
struct TemporaryFile {
  std::string path;
  ~TemporaryFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};

class VideoPipe : public FrameSink {
 public:
  VideoPipe(const OutputPlan& plan, const std::string& extension) : path_(plan.path) {
    ProbeWritable(path_);
    if (plan.audio && extension != ".gif") WriteSoundtrack(plan);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw Failure("cannot start ffmpeg for", path_, errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    std::vector<std::string> args = FfmpegArguments(plan, extension, soundtrack_.path);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int error = posix_spawnp(&child_, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[0]);
    if (error != 0) {
      close(ends[1]);
      if (error == ENOENT)
        throw std::runtime_error(
            "video output needs the ffmpeg command, which is not installed (on Debian: "
            "apt install ffmpeg); a .png output or a folder of frames works without it");
      throw Failure("cannot start ffmpeg for", path_, error);
    }
    input_ = ends[1];
  }

  ~VideoPipe() override {
    if (input_ >= 0) close(input_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }

  void Add(std::int64_t, const host::Image& frame) override {
    const std::vector<std::uint8_t> bytes = host::RgbBytes(frame);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("ffmpeg stopped taking frames for '" + path_ + "'");
      done += static_cast<std::size_t>(n);
    }
  }

  void Finish() override {
    close(input_);
    input_ = -1;
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("ffmpeg could not write '" + path_ + "'");
  }

 private:
  // The rendered stretch of audio, for ffmpeg to put beside the frames.
  void WriteSoundtrack(const OutputPlan& plan) {
    std::string name = (fs::temp_directory_path() / "vrem-render-XXXXXX.wav").string();
    const int file = mkstemps(name.data(), 4);
    if (file < 0) throw Failure("cannot create", name, errno);
    close(file);
    soundtrack_.path = name;
    const auto frames =
        std::llround(static_cast<double>(plan.frames) / plan.rate * plan.audio->sampleRate);
    host::WriteWavFile(name, *plan.audio, plan.firstAudioFrame, frames);
  }

  std::string path_;
  TemporaryFile soundtrack_;
  pid_t child_ = 0;
  int input_ = -1;
};

}  // namespace

std::unique_ptr<FrameSink> OpenOutput(const OutputPlan& plan) {
  std::string extension = fs::path(plan.path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".png") return std::make_unique<ContactSheet>(plan);
  if (extension == ".mp4" || extension == ".webm" || extension == ".gif")
    return std::make_unique<VideoPipe>(plan, extension);
  return std::make_unique<FrameFolder>(plan.path);
}

}  // namespace vrem::render
