// Reading the key at the end of a 10 MB settings file, against merely
// reading the file's bytes through a buffer of the same size: the ratio is
// what the parse costs on top of the I/O. Run: build/native/bench/profile_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

const std::string& BigFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/vrem-bench-" + std::to_string(getpid()) + ".ini";
    std::string text = "[other]\n";
    while (text.size() < 10u << 20) text += "key" + std::to_string(text.size()) + " = some value\n";
    std::ofstream(p, std::ios::binary) << text << "[vrem]\nMaxFPS=60\n";
    return p;
  }();
  return path;
}

void ReadKeyAtTheEnd(benchmark::State& state) {
  char buffer[256];
  for (auto _ : state) {
    vrem::platform::ReadProfileValue("vrem", "MaxFPS", "12345", buffer, sizeof buffer,
                                     BigFile().c_str());
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (10 << 20));
}

void ReadBytesOnly(benchmark::State& state) {
  char chunk[16384];
  for (auto _ : state) {
    const int fd = open(BigFile().c_str(), O_RDONLY);
    for (off_t at = 0;;) {
      const ssize_t got = pread(fd, chunk, sizeof chunk, at);
      if (got <= 0) break;
      at += got;
    }
    close(fd);
    benchmark::DoNotOptimize(chunk);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (10 << 20));
}

BENCHMARK(ReadKeyAtTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBytesOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(BigFile().c_str());
}
