// What the tests of the live tool share: the servers it needs, each started
// by the test that uses it and stopped by its pid (a display of its own, Xvfb,
// and a sound server of its own, PulseAudio in user mode with a null output),
// and a measure of the trace in its screenshots.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/support.h"

namespace tooltest {

// Xvfb on a display number that it finds free itself.
class VirtualDisplay {
 public:
  VirtualDisplay();
  const std::string& name() const { return name_; }  // ":N", for DISPLAY

 private:
  std::unique_ptr<Child> xvfb_;
  std::string name_;
};

// A PulseAudio server whose runtime folder (and home) is `folder`, and
// nothing loaded but a null output made with `sinkArguments` and the native
// protocol. Clients reach it through Environment().
class SoundServer {
 public:
  static constexpr const char* kSinkArguments = "sink_name=vrem_out rate=44100";

  explicit SoundServer(const std::string& folder,
                       const std::string& sinkArguments = kSinkArguments);

  std::map<std::string, std::string> Environment() const;
  // pactl with `args`, against this server.
  RunResult Control(const std::vector<std::string>& args) const;
  // paplay playing `file` into `sink`, beside the test.
  std::unique_ptr<Child> Play(const std::string& file, const std::string& sink,
                              const std::vector<std::string>& options = {}) const;

 private:
  std::string folder_;
  std::unique_ptr<Child> server_;
};

// The trace of a screenshot, read back from its pixels.
struct Trace {
  double height = 0;  // rows from its lowest to its highest point
  double period = 0;  // mean columns between two upward crossings of the centre row; 0 for none
};
Trace MeasureTrace(const vrem::host::Image& shot);

}  // namespace tooltest
