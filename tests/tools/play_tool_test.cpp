// vrem-play as CI can run it: under Xvfb, with SDL's dummy sound driver.
#include <gtest/gtest.h>

#include <fstream>

#include "render/render.h"
#include "tests/tools/support.h"

namespace {

using namespace tooltest;

class PlayTool : public ScratchTest {};

TEST_F(PlayTool, ScreenshotShowsTheTraceAndTheHostSavesTheSettings) {
  const RunResult result = RunTool("/usr/bin/xvfb-run",
                                   {"-a", VREM_PLAY_PATH, "--settings", Path("vrem.ini"),
                                    "--screenshot", Path("shot.png"), "--quit-after", "1"},
                                   {{"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_EQ(result.exitCode, 0) << result.errors;

  const vrem::host::Image shot = vrem::host::ReadPng(Path("shot.png"));
  EXPECT_EQ(shot.width, 640);
  EXPECT_EQ(shot.height, 360);
  EXPECT_NE(std::count(shot.pixels.begin(), shot.pixels.end(), vrem::kTraceColour), 0);
  EXPECT_NE(std::count(shot.pixels.begin(), shot.pixels.end(), 0x303030u), 0) << "no grid";

  std::ifstream settings(Path("vrem.ini"));
  const std::string text(std::istreambuf_iterator<char>(settings), {});
  EXPECT_NE(text.find("MaxFPS=100"), std::string::npos) << text;
}

}  // namespace
