// The one record that holds all of the plug-in's state, and beside it the
// row pass's working memory. Both are constant-initialised: loading the
// library runs no code to set them up.
#pragma once

#include <array>
#include <cstdint>

#include "plugin/module.h"
#include "render/frame_target.h"
#include "render/rows.h"

struct ModuleState {
  // Settings, written only by LoadSettings.
  std::int32_t maxFps = 100;
  std::uint32_t frameIntervalMs = 0;  // 0 until the first load: every call draws
  std::int32_t movingBackground = 0;
  std::int32_t maxFpsAbsent = 0;
  std::int32_t movingBackgroundAbsent = 0;

  // Render pass: pacing, and the target that the current drawn call captured
  // for DrawLine (all zero before the first one, so DrawLine draws nothing).
  std::uint32_t lastFrameTick = 0;
  vrem::FrameTarget target;

  // Background grid drift.
  std::int32_t frameCounter = 0;
  std::int32_t gridOffsetX = 0;  // tenths of a pixel
  std::int32_t gridOffsetY = 0;

  // Waveform scope: the last drawn frame's samples.
  std::array<std::int16_t, kSamplesPerChannel> channelA{};
  std::array<std::int16_t, kSamplesPerChannel> channelB{};
  std::array<std::int16_t, kSamplesPerChannel> monoMix{};
};

extern ModuleState moduleState;

// The row pass's scratch, some 900 KB: what it keeps from frame to frame
// (the grid's rows, a table for the trace's steep segments, the processor's
// widest stores) and what every frame rewrites. Apart from ModuleState,
// whose nonzero initial values would bring it whole into the binary's file;
// all zero, it lies in the zero-filled section.
extern vrem::RowPass rowPass;
