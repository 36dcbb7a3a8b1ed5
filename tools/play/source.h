// Where vrem-play's frames get their samples: a file that it plays itself, or
// live capture from the sound server.
#pragma once

#include "plugin/module.h"

namespace vrem::play {

class Source {
 public:
  virtual ~Source() = default;
  // The 512 samples per channel that belong to the frame drawn now.
  virtual AudioBlock Block() = 0;
  // A paused source holds its picture still.
  virtual void SetPaused(bool paused) = 0;
  // True once there is nothing more to show.
  virtual bool Finished() const = 0;
};

}  // namespace vrem::play
