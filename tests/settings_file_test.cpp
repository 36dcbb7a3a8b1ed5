// The settings through the real platform: real files, and on Windows the
// system's own profile functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugin/state.h"
#include "plugin/version.h"
#include "settings/settings.h"
#include "tests/settings_cases.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a settings file in a scratch folder and a fresh moduleState, and reads the file
// back as lines for comparison.
class SettingsFile : public test::ScratchFolderTest {
 protected:
  // The flags a load sets decide what a later save writes, so state left by an earlier test would
  // change the file.
  void SetUp() override {
    moduleState = ModuleState{};
    ScratchFolderTest::SetUp();
  }

  // The file's lines, without line ends, so either platform's line ends match.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream text(ReadFile());
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Blank lines are dropped, so the expected lists say nothing about spacing between sections.
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
};

// The first load finds no keys and marks both absent, which is what makes the save write their
// defaults ahead of Version and Author.
TEST_F(SettingsFile, FreshInstallationGetsTheDefaults) {
  LoadSettings(path_.c_str());
  EXPECT_EQ(moduleState.frameIntervalMs, 10u);
  EXPECT_EQ(moduleState.maxFpsAbsent, 1);
  SaveSettings(path_.c_str());
  const std::vector<std::string> expected = {"[vrem]", "MaxFPS=100", "MovingBackground=0",
                                             "Version=" VREM_VERSION,
                                             std::string("Author=") + vrem::kAuthorText};
  EXPECT_EQ(Lines(), expected);

  // Both keys are present now: later saves rewrite only Version and Author.
  LoadSettings(path_.c_str());
  EXPECT_EQ(moduleState.maxFpsAbsent, 0);
  EXPECT_EQ(moduleState.movingBackgroundAbsent, 0);
  // The whole text is compared here, not Lines(), so added blank lines or repeated keys would show
  // too.
  const std::string once = ReadFile();
  SaveSettings(path_.c_str());
  SaveSettings(path_.c_str());
  EXPECT_EQ(ReadFile(), once);
}

TEST_F(SettingsFile, MaxFpsTexts) {
  // moduleState is not reset between the cases, so each load must set all three values afresh.
  for (const test::MaxFpsCase& c : test::kMaxFpsCases) {
    WriteFile(std::string("[vrem]\nMaxFPS=") + c.text + "\nMovingBackground=0\n");
    LoadSettings(path_.c_str());
    EXPECT_EQ(moduleState.maxFps, c.maxFps) << '"' << c.text << '"';
    EXPECT_EQ(moduleState.frameIntervalMs, c.intervalMs) << '"' << c.text << '"';
    EXPECT_EQ(moduleState.maxFpsAbsent, c.absent) << '"' << c.text << '"';
  }
}

TEST_F(SettingsFile, MovingBackgroundTexts) {
  for (const test::DriftCase& c : test::kDriftCases) {
    // MaxFPS is present in each file, so just the MovingBackground text varies.
    WriteFile(std::string("[vrem]\nMaxFPS=60\nMovingBackground=") + c.text + "\n");
    LoadSettings(path_.c_str());
    EXPECT_EQ(moduleState.movingBackground, c.moving) << '"' << c.text << '"';
    EXPECT_EQ(moduleState.movingBackgroundAbsent, c.absent) << '"' << c.text << '"';
  }
}

TEST_F(SettingsFile, SavesNeverTouchAKeyThatWasPresent) {
  // The same key in another section must be neither read nor changed. The 0 loads as 1 but stays 0
  // in the file, because a present key is not written back; the missing MovingBackground gets its
  // default.
  WriteFile("[other]\nMaxFPS=5\n\n[vrem]\nMaxFPS=0\n");
  LoadSettings(path_.c_str());
  EXPECT_EQ(moduleState.maxFps, 1);
  SaveSettings(path_.c_str());
  SaveSettings(path_.c_str());
  const std::vector<std::string> expected = {"[other]",
                                             "MaxFPS=5",
                                             "[vrem]",
                                             "MaxFPS=0",
                                             "MovingBackground=0",
                                             "Version=" VREM_VERSION,
                                             std::string("Author=") + vrem::kAuthorText};
  EXPECT_EQ(Lines(), expected);
}

// A load asks for 12345 as the default text, so a file that holds this very number looks like one
// without the key, and the save puts 100 in its place.
TEST_F(SettingsFile, SentinelValueIsReplacedByTheDefault) {
  WriteFile("[vrem]\nMaxFPS=12345\nMovingBackground=1\n");
  LoadSettings(path_.c_str());
  EXPECT_EQ(moduleState.maxFpsAbsent, 1);
  SaveSettings(path_.c_str());
  const std::vector<std::string> expected = {"[vrem]", "MaxFPS=100", "MovingBackground=1",
                                             "Version=" VREM_VERSION,
                                             std::string("Author=") + vrem::kAuthorText};
  EXPECT_EQ(Lines(), expected);
}

TEST_F(SettingsFile, LongValueIsCutTo255Characters) {
  // The value has 254 + 2 = 256 characters; the cut drops the final 5 and leaves zeros and a 7,
  // where the full text would give 75.
  WriteFile("[vrem]\nMaxFPS=" + std::string(254, '0') + "75\n");
  LoadSettings(path_.c_str());
  EXPECT_EQ(moduleState.maxFps, 7);
}

}  // namespace
