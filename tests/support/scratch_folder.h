// A fresh folder for each test, named by the process and the test, so that
// the native, sanitizer and Windows builds' tests never meet when they run at
// once. Removed afterwards; kept, with its path printed, when the test failed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace test {

class ScratchFolderTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static void WriteFile(const std::string& path, const std::string& text);
  static std::string ReadFile(const std::string& path);
  // The settings file of the test.
  void WriteFile(const std::string& text) const { WriteFile(path_, text); }
  std::string ReadFile() const { return ReadFile(path_); }

  std::filesystem::path dir_;
  std::string path_;  // "plugins.ini" in the folder, not yet created
};

}  // namespace test
