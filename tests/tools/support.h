// What the tool tests share: a scratch folder, running a tool as a child
// process, and image comparisons that leave pictures behind on failure.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/image.h"

namespace tooltest {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards unless the test failed.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

 private:
  fs::path folder_;
};

struct RunResult {
  int exitCode = -1;   // 128 + the signal for a child that a signal ended
  std::string output;  // what the child wrote to stdout
  std::string errors;  // what the child wrote to stderr
};

// A program started beside the test; stopped by its pid (SIGTERM) if it still
// runs when it goes. Its stdin is /dev/null, its stdout and stderr are kept.
class Child {
 public:
  // `environment` entries replace or add variables. With `fd3` >= 0 the child
  // gets that descriptor as its descriptor 3.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& environment = {}, int fd3 = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits at most `seconds` for it to end. Still running, the result's
  // exitCode is -1 and the child is left as it is.
  RunResult Wait(double seconds = 1e6);
  // SIGTERM, then waits for it.
  RunResult Stop();
  bool Running();

 private:
  RunResult Result(int exitCode) const;

  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::string outputPath_, errorsPath_;
};

// Runs `program` with `args` to its end.
RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment = {});

// Writes interleaved samples with libsndfile: 16-bit PCM WAV for shorts,
// 32-bit float WAV for floats.
void WriteWav(const std::string& path, int channels, int sampleRate,
              const std::vector<short>& samples);
void WriteWav(const std::string& path, int channels, int sampleRate,
              const std::vector<float>& samples);

// The frame as characters, in the legend of tests/frame.h.
std::string Picture(const vrem::host::Image& image);

// Passes when both are equal; otherwise fails and writes actual, expected and
// a diff (bad pixels red) as PNGs beside the test's scratch files.
::testing::AssertionResult SameImage(const vrem::host::Image& actual,
                                     const vrem::host::Image& expected, const std::string& name);

}  // namespace tooltest
