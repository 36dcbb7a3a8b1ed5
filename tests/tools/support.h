// What the tool tests share: a scratch folder, running a tool as a child
// process, and images compared as frames.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/image.h"
#include "tests/support/frame.h"
#include "tests/support/scratch_folder.h"

namespace tooltest {

namespace fs = std::filesystem;

using ScratchTest = test::ScratchFolderTest;

struct RunResult {
  int exitCode = -1;
  std::string errors;  // what the child wrote to stderr
};

// Runs `program` with `args`; `environment` entries replace or add variables.
RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment = {});

// Writes interleaved samples with libsndfile: 16-bit PCM WAV for shorts,
// 32-bit float WAV for floats.
void WriteWav(const std::string& path, int channels, int sampleRate,
              const std::vector<short>& samples);
void WriteWav(const std::string& path, int channels, int sampleRate,
              const std::vector<float>& samples);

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
