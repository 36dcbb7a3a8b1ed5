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

SoundServer::SoundServer(const std::string& folder, const std::string& sinkArguments)
    : folder_(folder) {
  std::filesystem::create_directories(folder_);
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
  server_ = std::make_unique<Child>(
      "/usr/bin/pulseaudio",
      std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                               "--use-pid-file=no", "-L", "module-null-sink " + sinkArguments, "-L",
                               "module-native-protocol-unix"},
      Environment());
  using Clock = std::chrono::steady_clock;
  for (const auto deadline = Clock::now() + std::chrono::seconds(20);
       Control({"info"}).exitCode != 0;) {
    if (!server_->Running() || Clock::now() > deadline)
      throw std::runtime_error("PulseAudio did not start: " + server_->Stop().errors);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::map<std::string, std::string> SoundServer::Environment() const {
  return {{"XDG_RUNTIME_DIR", folder_}, {"HOME", folder_}};
}

RunResult SoundServer::Control(const std::vector<std::string>& args) const {
  return RunTool("/usr/bin/pactl", args, Environment());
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
