#include "tests/tools/live.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "render/render.h"

namespace tooltest {

VirtualDisplay::VirtualDisplay() {
  // Another test may hold a number: Xvfb then fails to bind its socket and
  // exits, and the next number is tried. Xvfb writes the number to
  // descriptor 3 once it takes clients. Without -noreset it resets whenever
  // its last client leaves, and a client that comes meanwhile is turned away.
  for (int number = 100 + getpid() % 800, tries = 0; tries < 50; ++number, ++tries) {
    std::string display = ":";
    display += std::to_string(number);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    auto xvfb = std::make_unique<Child>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{display, "-displayfd", "3", "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp", "-noreset"},
        std::map<std::string, std::string>{}, ready[1]);
    close(ready[1]);
    // The number and its newline come in two writes; Xvfb gives up if the
    // pipe closes between them.
    std::string text;
    pollfd wait{ready[0], POLLIN, 0};
    char chunk[32];
    for (ssize_t size = 1; size > 0 && !text.ends_with('\n') && poll(&wait, 1, 20'000) == 1;)
      if ((size = read(ready[0], chunk, sizeof chunk)) > 0) text.append(chunk, size);
    if (text.ends_with('\n')) {
      close(ready[0]);
      xvfb_ = std::move(xvfb);
      name_ = display;
      return;
    }
    close(ready[0]);
  }
  throw std::runtime_error("Xvfb did not start on any display from 100 on");
}

bool PressInWindow(const VirtualDisplay& display, const std::vector<std::string>& keys) {
  const std::map<std::string, std::string> environment = {{"DISPLAY", display.name()}};
  bool shown = false;
  for (int tries = 0; tries < 200 && !shown; ++tries) {
    shown = RunTool("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "vrem"}, environment)
                .exitCode == 0;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::string> args = {"mousemove", "20", "20"};
  args.insert(args.end(), keys.begin(), keys.end());
  return shown && RunTool("/usr/bin/xdotool", args, environment).exitCode == 0;
}

RuntimeFolder::RuntimeFolder()
    : path_((std::filesystem::temp_directory_path() / "vrem-sound-XXXXXX").string()) {
  if (!mkdtemp(path_.data())) throw std::runtime_error("mkdtemp failed");
}

RuntimeFolder::~RuntimeFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string NameOf(SoundServerKind kind) {
  return kind == SoundServerKind::kPulseAudio ? "PulseAudio" : "PipeWire";
}

SoundServer::SoundServer(SoundServerKind kind, const std::string& folder,
                         const std::string& sinkArguments)
    : kind_(kind), folder_(folder) {
  if (kind_ == SoundServerKind::kPulseAudio)
    StartPulseAudio(sinkArguments);
  else
    StartPipeWire(sinkArguments);
}

SoundServer::~SoundServer() {
  // Each goes before what it is a client of: the bus last.
  while (!processes_.empty()) processes_.pop_back();
}

void SoundServer::Signal(int signal) const {
  for (const auto& process : processes_) process->Signal(signal);
}

void SoundServer::StartPulseAudio(const std::string& sinkArguments) {
  processes_.push_back(std::make_unique<Child>(
      "/usr/bin/pulseaudio",
      std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                               "--use-pid-file=no", "-L", "module-null-sink " + sinkArguments, "-L",
                               "module-native-protocol-unix"},
      Environment()));
  WaitUntil("its protocol", [&] { return Control({"info"}).exitCode == 0; });
}

void SoundServer::StartPipeWire(const std::string& sinkArguments) {
  const auto environment = Environment();
  const auto start = [&](const std::string& program, const std::vector<std::string>& args = {}) {
    processes_.push_back(std::make_unique<Child>(program, args, environment));
  };
  start("/usr/bin/dbus-daemon",
        {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + folder_ + "/bus"});
  WaitUntil("its session bus", [&] { return std::filesystem::exists(folder_ + "/bus"); });
  start("/usr/bin/pipewire");
  WaitUntil("its socket", [&] { return std::filesystem::exists(folder_ + "/pipewire-0"); });
  start("/usr/bin/wireplumber");
  // The service fails to start where a client's attempt to connect (ours,
  // while waiting) makes the folder for its socket between its own check
  // and its mkdir: made here first, it is there for both.
  std::filesystem::create_directory(folder_ + "/pulse");
  std::filesystem::permissions(folder_ + "/pulse", std::filesystem::perms::owner_all);
  start("/usr/bin/pipewire-pulse");
  WaitUntil("its PulseAudio service", [&] { return Control({"info"}).exitCode == 0; });
  // The session manager makes the only output the default, a moment after it comes.
  const RunResult loaded = Control({"load-module", "module-null-sink", sinkArguments});
  if (loaded.exitCode != 0) throw std::runtime_error("no null output: " + loaded.errors);
  const std::string sinkName = "sink_name=";
  const auto name = sinkArguments.find(sinkName) + sinkName.size();
  const std::string sink = sinkArguments.substr(name, sinkArguments.find(' ', name) - name);
  WaitUntil("its default output",
            [&] { return Control({"get-default-sink"}).output == sink + "\n"; });
}

template <class Ready>
void SoundServer::WaitUntil(const char* what, Ready ready) {
  using Clock = std::chrono::steady_clock;
  for (const auto deadline = Clock::now() + std::chrono::seconds(20); !ready();) {
    for (const auto& process : processes_)
      if (!process->Running())
        throw std::runtime_error(NameOf(kind_) + " did not start (" + what +
                                 "): " + process->Stop().errors);
    if (Clock::now() > deadline)
      throw std::runtime_error(NameOf(kind_) + " did not start in time (" + what + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::map<std::string, std::string> SoundServer::Environment() const {
  std::map<std::string, std::string> environment = {{"XDG_RUNTIME_DIR", folder_},
                                                    {"HOME", folder_}};
  if (kind_ == SoundServerKind::kPipeWire)
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + folder_ + "/bus";
  return environment;
}

RunResult SoundServer::Control(const std::vector<std::string>& args) const {
  return RunTool("/usr/bin/pactl", args, Environment());
}

RunResult SoundServer::AddSource(const std::string& name) const {
  // PipeWire's PulseAudio service has no null source: a null node of the
  // source's class is one.
  return kind_ == SoundServerKind::kPulseAudio
             ? Control({"load-module", "module-null-source", "source_name=" + name})
             : Control({"load-module", "module-null-sink",
                        "sink_name=" + name + " media.class=Audio/Source/Virtual"});
}

std::unique_ptr<Child> SoundServer::Play(const std::string& file, const std::string& sink,
                                         const std::vector<std::string>& options) const {
  std::vector<std::string> args = {"-d", sink};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(file);
  return std::make_unique<Child>("/usr/bin/paplay", args, Environment());
}

Trace MeasureTrace(const vrem::host::Image& shot) {
  // The trace's row in each column: the middle of its pixels there.
  std::vector<double> rows;
  for (int x = 0; x < shot.width; ++x) {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < shot.height; ++y)
      if (shot.At(x, y) == vrem::kTraceColour) sum += y, ++count;
    if (count > 0) rows.push_back(sum / count);
  }
  Trace trace;
  if (rows.empty()) return trace;
  trace.height =
      *std::max_element(rows.begin(), rows.end()) - *std::min_element(rows.begin(), rows.end());
  // Rows grow downward, so the signal rises where the row falls through the centre.
  const double centre = shot.height / 2;
  std::vector<double> crossings;
  for (std::size_t x = 1; x < rows.size(); ++x)
    if (rows[x - 1] > centre && rows[x] <= centre)
      crossings.push_back(static_cast<double>(x - 1) +
                          (rows[x - 1] - centre) / (rows[x - 1] - rows[x]));
  if (crossings.size() >= 2)
    trace.period =
        (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  return trace;
}

}  // namespace tooltest
