/*
 * Checks how settings texts are parsed, loaded into moduleState and saved, against the in-memory
 * store of the fake platform. A test fills fake::store.values, calls LoadSettings or SaveSettings,
 * then compares moduleState or the recorded list of store calls, so the order of reads and writes
 * is checked as well. The absent flags link the two halves: a load sets them and a save writes
 * defaults for the keys they mark. The last test follows a loaded cap into RenderFrame.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "plugin/state.h"
#include "plugin/version.h"
#include "render/render.h"
#include "tests/settings_cases.h"
#include "tests/support/fake_platform.h"
#include "tests/support/frame.h"

namespace {

using Kind = fake::StoreCall::Kind;
// The fake store opens no file; it just records this path with each call.
constexpr char kPath[] = "/tmp/host/plugins.ini";

// Builds the record that a write to section "vrem" must leave, for comparison with
// fake::store.calls.
fake::StoreCall Write(const char* key, const char* value) {
  return {Kind::Write, "vrem", key, value, kPath};
}

TEST(ParseSettingInt, FollowsTheFixedRule) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // Leading blanks, one sign and then digits count, and the first other character ends the number.
  // Too large values wrap at 32 bits: 99999999999 - 23 * 2^32 = 1215752191. The literal "\xA0" is
  // kept apart from "5" because a hex escape would take the 5 as another digit.
  for (const Case c :
       {Case{"42", 42}, Case{" \t\n\v\f\r-17x", -17}, Case{"+8", 8},
        Case{"\xA0"
             "5",
             0},
        Case{"- 5", 0}, Case{"--5", 0}, Case{"", 0}, Case{"4294967295", -1},
        Case{"99999999999", 1215752191}, Case{"-2147483648", -2147483647 - 1}, Case{"3 4", 3}})
    EXPECT_EQ(vrem::ParseSettingInt(c.text), c.value) << '"' << c.text << '"';
}

// Runs once for each row of the shared table, as a test of its own with its own reset.
class MaxFpsTexts : public testing::TestWithParam<test::MaxFpsCase> {};

TEST_P(MaxFpsTexts, GiveTheCapAndInterval) {
  fake::ResetAll();
  const test::MaxFpsCase c = GetParam();
  fake::store.values["MaxFPS"] = c.text;
  // The result is 1 for unusable texts as well; they show up in the values, not as a failed load.
  EXPECT_EQ(LoadSettings(kPath), 1);
  EXPECT_EQ(moduleState.maxFps, c.maxFps);
  EXPECT_EQ(moduleState.frameIntervalMs, c.intervalMs);
  EXPECT_EQ(moduleState.maxFpsAbsent, c.absent);
}

INSTANTIATE_TEST_SUITE_P(Table, MaxFpsTexts, testing::ValuesIn(test::kMaxFpsCases));

class DriftTexts : public testing::TestWithParam<test::DriftCase> {};

// MaxFPS is missing from the store here, so the switch must come out right whatever state the
// other key is in.
TEST_P(DriftTexts, GiveTheSwitch) {
  fake::ResetAll();
  const test::DriftCase c = GetParam();
  fake::store.values["MovingBackground"] = c.text;
  LoadSettings(kPath);
  EXPECT_EQ(moduleState.movingBackground, c.moving);
  EXPECT_EQ(moduleState.movingBackgroundAbsent, c.absent);
}

INSTANTIATE_TEST_SUITE_P(Table, DriftTexts, testing::ValuesIn(test::kDriftCases));

// The store is empty, so each read hands back the default text it was given. That 12345 is how a
// load recognises a missing key, and it must not end up as the setting itself.
TEST(Settings, LoadReadsBothKeysWithTheSentinelDefault) {
  fake::ResetAll();
  LoadSettings(kPath);
  const std::vector<fake::StoreCall> expected = {
      {Kind::Read, "vrem", "MaxFPS", "12345", kPath},
      {Kind::Read, "vrem", "MovingBackground", "12345", kPath}};
  EXPECT_EQ(fake::store.calls, expected);
  EXPECT_EQ(moduleState.maxFps, 100);
  EXPECT_EQ(moduleState.frameIntervalMs, 10u);
  EXPECT_EQ(moduleState.movingBackground, 0);
  EXPECT_EQ(moduleState.maxFpsAbsent, 1);
  EXPECT_EQ(moduleState.movingBackgroundAbsent, 1);
}

TEST(Settings, LongValueReachesTheParseCutTo255Characters) {
  fake::ResetAll();
  // Leading blanks count toward the 255 characters: 254 of them leave room for the 7 alone.
  fake::store.values["MaxFPS"] = std::string(254, ' ') + "75";
  LoadSettings(kPath);
  EXPECT_EQ(moduleState.maxFps, 7);
}

// Without a load both absent flags are still 0, so no default is written over keys nobody has
// looked at.
TEST(Settings, SaveBeforeAnyLoadWritesOnlyVersionAndAuthor) {
  fake::ResetAll();
  EXPECT_EQ(SaveSettings(kPath), 1);
  EXPECT_EQ(fake::store.calls,
            (std::vector{Write("Version", VREM_VERSION), Write("Author", vrem::kAuthorText)}));
}

TEST(Settings, SaveWritesDefaultsOfMissingKeysThenVersionAndAuthor) {
  struct Case {
    std::map<std::string, std::string> present;
    std::vector<fake::StoreCall> writes;
  };
  // The cases are no key, one key, both keys, and a key holding the sentinel, which is written as
  // if it were missing.
  const Case cases[] = {
      {{},
       {Write("MaxFPS", "100"), Write("MovingBackground", "0"), Write("Version", VREM_VERSION),
        Write("Author", vrem::kAuthorText)}},
      {{{"MaxFPS", "60"}},
       {Write("MovingBackground", "0"), Write("Version", VREM_VERSION),
        Write("Author", vrem::kAuthorText)}},
      {{{"MaxFPS", "0"}, {"MovingBackground", "1"}},
       {Write("Version", VREM_VERSION), Write("Author", vrem::kAuthorText)}},
      {{{"MaxFPS", "12345"}, {"MovingBackground", "1"}},
       {Write("MaxFPS", "100"), Write("Version", VREM_VERSION),
        Write("Author", vrem::kAuthorText)}},
  };
  for (const Case& c : cases) {
    fake::ResetAll();
    fake::store.values = c.present;
    LoadSettings(kPath);
    // Drops the reads made by the load, so that just the save's writes are compared.
    fake::store.calls.clear();
    SaveSettings(kPath);
    EXPECT_EQ(fake::store.calls, c.writes);
    // Saving changes no state, so every save until the next load is the same.
    const auto values = fake::store.values;
    // The absent flags stay as the load left them, so a second save repeats the default writes
    // too, with the same values.
    fake::store.calls.clear();
    SaveSettings(kPath);
    EXPECT_EQ(fake::store.calls, c.writes);
    EXPECT_EQ(fake::store.values, values);
  }
}

TEST(Settings, ANullPathGivesTheDefaultsAndWritesNothing) {
  fake::ResetAll();
  // The store holds values that differ from the defaults, so a load that read it despite the null
  // path would show.
  fake::store.values = {{"MaxFPS", "30"}, {"MovingBackground", "1"}};
  EXPECT_EQ(LoadSettings(nullptr), 1);
  EXPECT_EQ(moduleState.frameIntervalMs, 10u);
  EXPECT_EQ(moduleState.movingBackground, 0);
  EXPECT_EQ(moduleState.maxFpsAbsent, 1);
  // The load has marked MaxFPS absent, so with a real path this save would write its default.
  EXPECT_EQ(SaveSettings(nullptr), 1);
  EXPECT_TRUE(fake::store.calls.empty());
}

TEST(Settings, FlagsDescribeTheLastLoadOnly) {
  fake::ResetAll();
  // This load finds nothing and sets both flags; the next one must clear them, or the save would
  // overwrite the 30 and the 1.
  LoadSettings(kPath);
  fake::store.values = {{"MaxFPS", "30"}, {"MovingBackground", "1"}};
  LoadSettings(kPath);
  EXPECT_EQ(moduleState.maxFpsAbsent, 0);
  EXPECT_EQ(moduleState.movingBackgroundAbsent, 0);
  fake::store.calls.clear();
  SaveSettings(kPath);
  EXPECT_EQ(fake::store.calls,
            (std::vector{Write("Version", VREM_VERSION), Write("Author", vrem::kAuthorText)}));
}

TEST(Settings, LoadedCapReachesThePacingGate) {
  fake::ResetAll();
  fake::store.values = {{"MaxFPS", "30"}, {"MovingBackground", "1"}};
  fake::tick.now = 1000;
  LoadSettings(kPath);
  const AudioBlock silence{};
  test::Frame frame(40, 30);
  int drawn = 0;
  // Steps the clock by 1 ms over 100 ms. A cap of 30 gives an interval of 1000 / 30 = 33 ms, and a
  // call counts as drawn when it moves frameCounter.
  for (std::uint32_t t = 1000; t < 1100; ++t) {
    fake::tick.now = t;
    const std::int32_t before = moduleState.frameCounter;
    RenderFrame(frame.Row0(), 40, 30, 40, &silence);
    drawn += moduleState.frameCounter != before;
  }
  EXPECT_EQ(drawn, 4);  // at 1000, 1033, 1066 and 1099
  EXPECT_EQ(moduleState.lastFrameTick, 1099u);
}

}  // namespace
