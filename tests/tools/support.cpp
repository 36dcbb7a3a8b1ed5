#include "tests/tools/support.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace tooltest {

RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment) {
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) variables[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : variables) envStrings.push_back(name + "=" + value);

  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  };
  std::vector<char*> argv = pointers(argStrings), envp = pointers(envStrings);

  char errorsPath[] = "/tmp/vrem-stderr-XXXXXX";
  const int errorsFile = mkstemp(errorsPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errorsFile, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  RunResult result;
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(errorsFile);
  std::ifstream errors(errorsPath);
  result.errors.assign(std::istreambuf_iterator<char>(errors), {});
  unlink(errorsPath);
  return result;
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

}  // namespace tooltest
