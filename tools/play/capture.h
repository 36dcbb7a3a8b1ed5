// Live capture from the sound server (PulseAudio, or PipeWire through its
// PulseAudio service): what the machine plays, through the monitor of an
// output, or any other capture source.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tools/play/source.h"

namespace vrem::play {

struct SourceInfo {
  std::string name;
  std::string description;
  bool monitor = false;  // the monitor of an output: what plays there
};

// The server's capture sources. Throws std::runtime_error when no server is
// reachable.
std::vector<SourceInfo> ListSources();

// Records one source in fragments of about 10 ms and keeps the last 512
// frames, mixed down to stereo. A source that vanishes while it is recorded
// gives silence, said once on stderr, until a source of that name returns,
// also from a server that was restarted. With no source named it records the
// monitor of the default output, whichever that is now.
class Capture : public Source {
 public:
  // `source` names a source; "" means the monitor of the default output.
  // Throws std::runtime_error when there is no server or no such source.
  explicit Capture(const std::string& source);
  ~Capture() override;

  // The most recent 512 frames that have arrived.
  AudioBlock Block() override;
  void SetPaused(bool paused) override;
  bool Finished() const override { return false; }

  struct Server;

 private:
  // Once the server has gone, tries a new connection every second.
  void Reconnect();

  std::unique_ptr<Server> server_;
  std::chrono::steady_clock::time_point lastTry_;
};

}  // namespace vrem::play
