// One binary that measures, in the same run, what a drawn frame costs against
// the floor of writing its pixels once, and what a turned-away call costs
// against one tick reading. Prints a table of medians and ratios last.
// Natively it runs on Google Benchmark; the Windows build, which has no such
// library, times the same cases with a plain loop and prints the same table.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#if defined(VREM_GOOGLE_BENCHMARK)
#include <benchmark/benchmark.h>
#endif

#include "platform/platform.h"
#include "plugin/state.h"
#include "render/render.h"
#include "tests/support/reference.h"

namespace {

struct Size {
  std::int32_t width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};

// A few harmonics under a slow envelope, about half of full scale, with a
// little noise: neighbouring samples stay close, as in music.
AudioBlock MusicLike() {
  AudioBlock block{};
  std::uint32_t seed = 12345;
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < kSamplesPerChannel; ++k) {
      const double t = 2.0 * 3.14159265358979 * k / kSamplesPerChannel;
      const double envelope = 0.6 + 0.4 * std::sin(t * 0.5 + c);
      const double tone =
          0.6 * std::sin(3 * t + c) + 0.25 * std::sin(6 * t) + 0.15 * std::sin(15 * t);
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 29) - 4;
      block.waveform[c][k] = static_cast<std::int8_t>(std::lround(64.0 * envelope * tone) + noise);
    }
  return block;
}

AudioBlock FullScaleNoise() {
  AudioBlock block{};
  std::uint32_t seed = 987654321;
  for (auto& channel : block.waveform)
    for (auto& sample : channel) {
      seed = seed * 1664525u + 1013904223u;
      sample = static_cast<std::int8_t>(seed >> 24);
    }
  return block;
}

const AudioBlock kSilence{};
const AudioBlock kMusic = MusicLike();
const AudioBlock kNoise = FullScaleNoise();

std::vector<std::uint32_t> buffer(3840 * 2160);
volatile std::uint32_t benchmarkSink;

enum class Baseline { Floor, Tick, None };

struct Case {
  std::string name;
  Size size;
  Baseline baseline;
  std::function<void()> prepare;  // untimed, before each timed batch
  std::function<void()> run;      // one frame, or one call
  double medianNs = 0;
};

void DrawnFrames() {
  moduleState.frameIntervalMs = 0;
  moduleState.movingBackground = 1;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Size size : kSizes) {
    const auto [w, h] = size;
    cases.push_back({"floor: fill 0 row by row", size, Baseline::None, [] {},
                     [w, h] {
                       for (std::int32_t y = 0; y < h; ++y)
                         std::fill_n(buffer.data() + static_cast<std::ptrdiff_t>(y) * w, w, 0u);
                     }});
    for (const auto& [name, audio] :
         {std::pair{"silence", &kSilence}, std::pair{"music-like", &kMusic},
          std::pair{"full-scale noise", &kNoise}})
      cases.push_back({std::string("RenderFrame ") + name, size, Baseline::Floor, DrawnFrames,
                       [w, h, audio] { RenderFrame(buffer.data(), w, h, w, audio); }});
    if (w == 1920) {
      cases.push_back({"literal reference, noise", size, Baseline::Floor, [] {},
                       [w, h] {
                         static reference::Drift drift;
                         reference::RenderFrame({buffer.data(), w, h, w}, drift, true, kNoise);
                       }});
    }
    cases.push_back({"one tick reading", size, Baseline::None, [] {},
                     [] { benchmarkSink = vrem::platform::ReadTick(); }});
    // Just after a drawn frame, with a cap of one frame a second.
    cases.push_back({"turned-away call", size, Baseline::Tick,
                     [w, h] {
                       DrawnFrames();
                       RenderFrame(buffer.data(), w, h, w, &kMusic);
                       moduleState.frameIntervalMs = 1000;
                     },
                     [w, h] { RenderFrame(buffer.data(), w, h, w, &kMusic); }});
  }
  return cases;
}

void PrintTable(const std::vector<Case>& cases) {
  std::printf("\n%-28s %-10s %14s %10s\n", "case", "size", "median/frame", "ratio");
  const Case* floor = nullptr;
  const Case* tick = nullptr;
  double noise1080 = 0, reference1080 = 0;
  for (const Case& c : cases) {
    if (c.medianNs == 0) continue;  // left out by a filter
    if (c.name.starts_with("floor")) floor = &c;
    if (c.name == "one tick reading") tick = &c;
    if (c.size.width == 1920 && c.name == "RenderFrame full-scale noise") noise1080 = c.medianNs;
    if (c.name.starts_with("literal reference")) reference1080 = c.medianNs;
    char size[16];
    std::snprintf(size, sizeof size, "%dx%d", c.size.width, c.size.height);
    char time[32];
    if (c.medianNs >= 1e4)
      std::snprintf(time, sizeof time, "%.1f us", c.medianNs / 1e3);
    else
      std::snprintf(time, sizeof time, "%.1f ns", c.medianNs);
    char ratio[48] = "";
    // A ratio only to the baseline of the same size, if the filter kept it.
    const Case* base = c.baseline == Baseline::Floor  ? floor
                       : c.baseline == Baseline::Tick ? tick
                                                      : nullptr;
    if (base && base->size.width == c.size.width)
      std::snprintf(ratio, sizeof ratio,
                    c.baseline == Baseline::Floor ? "%.2fx floor" : "%.2fx tick",
                    c.medianNs / base->medianNs);
    std::printf("%-28s %-10s %14s %10s\n", c.name.c_str(), size, time, ratio);
  }
  if (noise1080 > 0 && reference1080 > 0)
    std::printf("\nfull-scale noise at 1920x1080: %.1fx faster than the literal reference\n",
                reference1080 / noise1080);
}

#if defined(VREM_GOOGLE_BENCHMARK)

std::string NameOf(const Case& c) {
  return c.name + "/" + std::to_string(c.size.width) + "x" + std::to_string(c.size.height);
}

// Keeps the console report and takes each case's median from it.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  explicit MedianCollector(std::vector<Case>& cases) : cases_(cases) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // By name: with a filter, the runs' indices no longer match the cases'.
    for (const Run& run : runs)
      for (Case& c : cases_)
        if (run.aggregate_name == "median" && run.run_name.function_name == NameOf(c))
          c.medianNs = run.GetAdjustedRealTime();
  }

 private:
  std::vector<Case>& cases_;
};

void Measure(std::vector<Case>& cases, int argc, char** argv) {
  for (Case& c : cases) {
    const std::string name =
        c.name + "/" + std::to_string(c.size.width) + "x" + std::to_string(c.size.height);
    benchmark::RegisterBenchmark(
        name.c_str(),
        [&c](benchmark::State& state) {
          c.prepare();
          const std::int32_t counter = moduleState.frameCounter;
          for (auto _ : state) c.run();
          if (c.baseline == Baseline::Tick && moduleState.frameCounter != counter)
            state.SkipWithError("a call meant to be turned away drew a frame");
        })
        ->Repetitions(7)
        ->ReportAggregatesOnly(true)
        ->MinTime(0.05)
        ->Unit(benchmark::kNanosecond);
  }
  // The repetitions of all cases in random order, so that a slow spell of a
  // shared machine falls on frames and floors alike; a flag given overrides.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianCollector collector(cases);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
}

#else

// Batches of at least 20 ms; the median of seven batches' time per call. The
// cases take turns batch by batch, so that a slow spell of a shared machine
// falls on frames and floors alike.
void Measure(std::vector<Case>& cases, int, char**) {
  using Clock = std::chrono::steady_clock;
  auto batch = [](Case& c, long iterations) {
    c.prepare();
    const std::int32_t counter = moduleState.frameCounter;
    const auto start = Clock::now();
    for (long i = 0; i < iterations; ++i) c.run();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (c.baseline == Baseline::Tick && moduleState.frameCounter != counter)
      std::printf("%s: a call meant to be turned away drew a frame\n", c.name.c_str());
    return ns;
  };
  std::vector<long> iterations(cases.size(), 1);
  for (std::size_t k = 0; k < cases.size(); ++k)
    while (batch(cases[k], iterations[k]) < 2e7) iterations[k] *= 2;
  std::vector<std::vector<double> > batches(cases.size());
  for (int round = 0; round < 7; ++round)
    for (std::size_t k = 0; k < cases.size(); ++k)
      batches[k].push_back(batch(cases[k], iterations[k]) / static_cast<double>(iterations[k]));
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::sort(batches[k].begin(), batches[k].end());
    cases[k].medianNs = batches[k][3];
  }
}

#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<Case> cases = Cases();
  Measure(cases, argc, argv);
  PrintTable(cases);
  return 0;
}
