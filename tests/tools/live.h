// What the tests of the live tool share: the servers it needs, each started
// by the test that uses it and stopped by its pid (a display of its own, Xvfb,
// and a sound server of its own with a null output: PulseAudio in user mode,
// or PipeWire with its session manager and its PulseAudio service), and a
// measure of the trace in its screenshots.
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

// A sound server's runtime folder, removed with everything in it when it
// goes. The paths of its sockets must stay within 107 bytes, so it lies in the
// temporary folder itself rather than in a test's own.
class RuntimeFolder {
 public:
  RuntimeFolder();
  ~RuntimeFolder();
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Presses `keys` (xdotool's words) in vrem-play's window on `display` once it
// is shown: a window that has its name but is not yet mapped loses them. Keys
// go to the window under the pointer: there is no window manager to focus it.
// False if the window never came.
bool PressInWindow(const VirtualDisplay& display, const std::vector<std::string>& keys);

// The two servers that desktops run: PulseAudio, and PipeWire, which
// clients of PulseAudio reach through its pipewire-pulse service.
enum class SoundServerKind { kPulseAudio, kPipeWire };
std::string NameOf(SoundServerKind kind);

// A sound server whose runtime folder (and home) is `folder`, with one null
// output made with `sinkArguments`, the default output once the constructor
// returns, and the PulseAudio protocol. PipeWire gets a session bus of its
// own, which its session manager needs. Clients reach it through
// Environment().
class SoundServer {
 public:
  static constexpr const char* kSinkArguments = "sink_name=vrem_out rate=44100";

  SoundServer(SoundServerKind kind, const std::string& folder,
              const std::string& sinkArguments = kSinkArguments);
  ~SoundServer();

  std::map<std::string, std::string> Environment() const;
  // pactl with `args`, against this server.
  RunResult Control(const std::vector<std::string>& args) const;
  // A source of silence named `name`, as a microphone would be.
  RunResult AddSource(const std::string& name) const;
  // Sends `signal` to each of the server's processes: SIGSTOP hangs it.
  void Signal(int signal) const;
  // paplay playing `file` into `sink`, beside the test.
  std::unique_ptr<Child> Play(const std::string& file, const std::string& sink,
                              const std::vector<std::string>& options = {}) const;

 private:
  void StartPulseAudio(const std::string& sinkArguments);
  void StartPipeWire(const std::string& sinkArguments);
  // Waits until `ready` holds, or throws, naming the server's errors.
  template <class Ready>
  void WaitUntil(const char* what, Ready ready);

  SoundServerKind kind_;
  std::string folder_;
  std::vector<std::unique_ptr<Child>> processes_;  // in the order they started
};

// The trace of a screenshot, read back from its pixels.
struct Trace {
  double height = 0;  // rows from its lowest to its highest point
  double period = 0;  // mean columns between two upward crossings of the centre row; 0 for none
};
Trace MeasureTrace(const vrem::host::Image& shot);

}  // namespace tooltest
