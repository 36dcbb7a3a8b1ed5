/*
 * Starts programs as child processes whose output is kept in temporary files, and makes audio
 * fixtures and sample blocks for tests. Child's constructor spawns the program. After that
 * Running() alone reaps it, recording exit code and peak memory and setting pid_ to -1, the state
 * in which no method signals any more. Wait, Signal, OpenForWriting and the destructor all poll
 * through it, and Result reads the two files afresh on each call.
 */
#include "tests/tools/support.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tooltest {

namespace {

// mkstemp replaces the X's inside `path` itself and creates the file, which stays behind empty for
// the child to open by name.
std::string TemporaryFile(const char* stem) {
  std::string path = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  close(mkstemp(path.data()));
  return path;
}

std::string Contents(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& environment, int fd3, int in, int out)
    : outputPath_(TemporaryFile("vrem-stdout")), errorsPath_(TemporaryFile("vrem-stderr")) {
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::map<std::string, std::string> variables;
  // Splits at the first '=', so "A=b=c" gives A the value "b=c". Keying by name leaves one entry
  // per variable.
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
#if defined(VREM_SANITIZED_TOOLS)
  // SDL's OpenGL renderer loads Mesa, which leaves allocations behind in
  // libraries that SDL unloads again, and allocates too much to unwind each
  // time as vrem-play's leak check does. Under the sanitizers vrem-play draws
  // with SDL's software renderer.
  variables.try_emplace("SDL_RENDER_DRIVER", "software");
  variables.try_emplace("SDL_FRAMEBUFFER_ACCELERATION", "0");
#endif
  // Assigned last, so the caller's entries win over inherited ones and over defaults set above.
  for (const auto& [name, value] : environment) variables[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : variables) envStrings.push_back(name + "=" + value);

  // The pointers lead into the strings' own buffers, so argStrings and envStrings must stay
  // unchanged until posix_spawn returns. The null marks the end of each array.
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  };
  std::vector<char*> argv = pointers(argStrings), envp = pointers(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0)
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath_.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath_.c_str(), O_WRONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  // posix_spawn returns its error number. With pid_ at -1, Wait then returns at once, with exit
  // code -1 and the reason at the head of `errors`.
  if (const int failure =
          posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data())) {
    pid_ = -1;
    spawnError_ = "posix_spawn " + program + ": " + std::strerror(failure) + "\n";
  }
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (Running()) Stop();
  unlink(outputPath_.c_str());
  unlink(errorsPath_.c_str());
}

bool Child::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  rusage usage{};
  // WNOHANG makes wait4 return 0 while the child runs. Unlike waitpid, it also reports this
  // child's own resource usage.
  if (wait4(pid_, &status, WNOHANG, &usage) != pid_) return true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  peakKiB_ = usage.ru_maxrss;
  // Once reaped, the pid may be given to another process, so it must not be signalled again.
  pid_ = -1;
  return false;
}

RunResult Child::Wait(double seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(seconds));
  // Polled before the deadline is checked, so even a wait of 0 seconds notices a child that has
  // ended.
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return Result(-1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Result(exitCode_);
}

RunResult Child::Stop() {
  // An ended child that is not yet reaped still holds its pid, so these signals cannot reach a
  // stranger.
  if (pid_ >= 0) {
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // a stopped child takes the signal once it goes on
  }
  return Wait();
}

void Child::Signal(int signal) {
  if (Running()) kill(pid_, signal);
}

// A negative code reports peak memory as 0, since usage is only known after reaping; the output
// may then be partial.
RunResult Child::Result(int exitCode) const {
  return {exitCode, Contents(outputPath_), spawnError_ + Contents(errorsPath_),
          exitCode < 0 ? 0 : peakKiB_};
}

int OpenForWriting(const std::string& fifo, Child& reader, double seconds) {
  // Without O_NONBLOCK the open waits for ever for a reader that never came.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (reader.Running() && std::chrono::steady_clock::now() < deadline) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      // Later writes should block on a full pipe rather than fail with EAGAIN.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    // ENXIO means that no reader has the pipe open yet; another error, such as a missing path,
    // ends the attempt at once.
    if (errno != ENXIO) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment) {
  // The temporary Child lives until the result is built, so its files are read before the
  // destructor unlinks them.
  return Child(program, args, environment).Wait();
}

namespace {

template <typename Sample, typename Writer>
void WriteSamples(const std::string& path, int channels, int sampleRate, int subtype,
                  const std::vector<Sample>& samples, Writer write) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The writef functions count frames: 6 samples in 2 channels are 3 frames.
  write(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
  sf_close(file);
}

}  // namespace

void WriteWav(const std::string& path, int channels, int sampleRate,
              const std::vector<short>& samples) {
  WriteSamples(path, channels, sampleRate, SF_FORMAT_PCM_16, samples, sf_writef_short);
}

void WriteWav(const std::string& path, int channels, int sampleRate,
              const std::vector<float>& samples) {
  WriteSamples(path, channels, sampleRate, SF_FORMAT_FLOAT, samples, sf_writef_float);
}

void Ffmpeg(const std::string& args, const std::string& path) {
  // The shell splits `args` into words, while `path` is single-quoted and so must not contain a
  // single quote.
  const std::string command = "ffmpeg -nostdin -v error -y " + args + " '" + path + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void Damage(const std::string& path) {
  std::string bytes = Contents(path);
  // The pattern is the same on every run: byte 20000 becomes 62, the next 193. A file of 20,000
  // bytes or fewer keeps its contents.
  for (std::size_t i = 20000; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  std::ofstream(path, std::ios::binary) << bytes;
}

AudioBlock BlockAt(const vrem::host::Audio& audio, std::int64_t firstFrame) {
  AudioBlock block{};
  for (std::int64_t k = 0; k < kSamplesPerChannel; ++k) {
    const std::int64_t frame = firstFrame + k;
    // Skipped positions keep their zeros: with firstFrame -2, frame 0 lands at k = 2.
    if (frame < 0 || frame >= audio.Frames()) continue;
    const auto index = static_cast<std::size_t>(2 * frame);
    block.waveform[0][k] = vrem::host::ToSample8(audio.stereo[index]);
    block.waveform[1][k] = vrem::host::ToSample8(audio.stereo[index + 1]);
  }
  return block;
}

}  // namespace tooltest
