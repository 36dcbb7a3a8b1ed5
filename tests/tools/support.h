// What the tool tests share: a scratch folder, running a tool as a child
// process, and images compared as frames.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/audio.h"
#include "host/image.h"
#include "tests/support/frame.h"
#include "tests/support/scratch_folder.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOOLTEST_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOOLTEST_ADDRESS_SANITIZER
#endif

namespace tooltest {

namespace fs = std::filesystem;

// Whether the tools are built with AddressSanitizer, as the tests are.
#if defined(TOOLTEST_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

using ScratchTest = test::ScratchFolderTest;

struct RunResult {
  int exitCode = -1;   // 128 + the signal for a child that a signal ended
  std::string output;  // what the child wrote to stdout
  std::string errors;  // what the child wrote to stderr
  long peakKiB = 0;    // the most memory it held at once (its maximum resident set)
};

// A program started beside the test; stopped by its pid (SIGTERM) if it still
// runs when it goes. Its stdin is /dev/null, its stdout and stderr are kept.
class Child {
 public:
  // `environment` entries replace or add variables. With `fd3` >= 0 the child
  // gets that descriptor as its descriptor 3, with `in` >= 0 as its stdin,
  // with `out` >= 0 as its stdout, which is then not kept.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& environment = {}, int fd3 = -1, int in = -1,
        int out = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits at most `seconds` for it to end. Still running, the result's
  // exitCode is -1 and the child is left as it is.
  RunResult Wait(double seconds = 1e6);
  // SIGTERM, then waits for it, stopped or not.
  RunResult Stop();
  // Sends it `signal`, if it still runs.
  void Signal(int signal);
  bool Running();

 private:
  RunResult Result(int exitCode) const;

  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::string spawnError_;  // why it did not start, if it did not
  long peakKiB_ = 0;
  std::string outputPath_, errorsPath_;
};

// Opens the named pipe for writing once `reader` has opened it, or gives up
// (-1) when the reader has ended or `seconds` have passed.
int OpenForWriting(const std::string& fifo, Child& reader, double seconds = 30);

// Runs `program` with `args` to its end.
RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment = {});

// Writes interleaved samples with libsndfile: 16-bit PCM WAV for shorts,
// 32-bit float WAV for floats.
void WriteWav(const std::string& path, int channels, int sampleRate,
              const std::vector<short>& samples);
void WriteWav(const std::string& path, int channels, int sampleRate,
              const std::vector<float>& samples);

// ffmpeg writes a fixture: `args` go between its -y and `path`.
void Ffmpeg(const std::string& args, const std::string& path);

// Overwrites a file's bytes from 20 KB on: a 20 s FLAC's checksums then fail
// about a second in.
void Damage(const std::string& path);

// The 512 samples per channel of `audio` from `firstFrame` on, silence beyond
// either end: the block a frame at that moment must get.
AudioBlock BlockAt(const vrem::host::Audio& audio, std::int64_t firstFrame);

// An image as a frame: its rows lie width words apart.
inline test::FrameView View(const vrem::host::Image& image) {
  return {image.pixels.data(), image.width, image.height, image.width};
}

// The frame as characters, in the legend of tests/support/frame.h.
inline std::string Picture(const vrem::host::Image& image) { return test::Picture(View(image)); }

// test::SameFrame on two images; `name` says which in the failure message.
inline ::testing::AssertionResult SameImage(const vrem::host::Image& actual,
                                            const vrem::host::Image& expected,
                                            const std::string& name) {
  ::testing::AssertionResult same = test::SameFrame(View(actual), View(expected));
  if (!same) same << "\n(" << name << ")";
  return same;
}

}  // namespace tooltest
