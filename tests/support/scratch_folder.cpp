/*
 * Gives each test an empty folder of its own. SetUp builds the name, clears the place and sets
 * path_, which the one-argument file helpers rely on; TearDown removes the folder unless the test
 * failed.
 */
#include "tests/support/scratch_folder.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace test {

namespace {

unsigned long ProcessId() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

void ScratchFolderTest::SetUp() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name =
      "vrem-" + std::to_string(ProcessId()) + "-" + info->test_suite_name() + "-" + info->name();
  std::replace(name.begin(), name.end(), '/', '-');  // parameterised tests' names
  dir_ = std::filesystem::temp_directory_path() / name;
  // A process id can come round again, so a kept folder of the same name may still be here.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  path_ = Path("plugins.ini");
}

void ScratchFolderTest::TearDown() {
  if (HasFailure()) {
    std::cerr << "scratch files kept in " << dir_.string() << '\n';
    return;
  }
  std::error_code ignored;  // under Wine a file may still be held open a moment
  std::filesystem::remove_all(dir_, ignored);
}

void ScratchFolderTest::WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text can be read back at once.
  std::ofstream(path, std::ios::binary) << text;
}

std::string ScratchFolderTest::ReadFile(const std::string& path) {
  // Binary keeps line ends as they are; a file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test
