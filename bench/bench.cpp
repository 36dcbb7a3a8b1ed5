// What a drawn frame of the built module costs against the floor of writing
// its pixels once, and what a turned-away call costs against one tick
// reading, measured in the same run. The module is loaded by path and driven
// through its descriptor alone, as a host drives it: Vrem.so natively,
// Vrem.dll under Wine.
//
// The floor is the fastest of the fills of the same frame with 0, row by
// row: the C library's memset, a plain SSE2 loop, rep stosd and, on a
// processor that has them, AVX2 and AVX-512 loops like the module's own,
// since a frame should be measured against the best the machine can do, not
// against a library fill slower than the frame's own stores. A fill with grey shows
// what writing other words than 0 costs on the machine.
//
// Every case runs in repeated batches that take turns with the other cases',
// so that a busy spell of a shared machine falls on frames and floors alike;
// the table gives each case's median batch and the spread of its batches.
// With --rounds, and always in the Windows build, which has no Google
// Benchmark, the cases take turns in many rounds of short batches of the
// bench's own, and a ratio is the median of the ratios round by round,
// which cancels most of the machine's spells; without, natively, the
// batches are Google Benchmark's repetitions in random order, and a ratio
// is one of medians.
//
// `--module PATH`, given once or more, adds the drawn frames and the
// turned-away call of other builds of the module to the same run, in
// rounds, and gives each case of theirs against the same case of the
// build's own: the way to tell a change's gain from the machine's spells
// (scripts/compare-builds.sh builds a revision so).
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#if defined(VREM_GOOGLE_BENCHMARK)
#include <benchmark/benchmark.h>
#endif

#include "platform/platform.h"
#include "plugin/module.h"
#include "tests/support/reference.h"

namespace {

struct Size {
  std::int32_t width, height;
};
// The common display sizes, 2560x1440 among them: there a frame may no
// longer stay in the shared last-level cache.
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

// A few harmonics under a slow envelope, about half of full scale, with a
// little noise: neighbouring samples stay close, as in music. Each variant
// is the sound a little later, with other noise.
AudioBlock MusicLike(int variant) {
  AudioBlock block{};
  std::uint32_t seed = 12345 + 7919u * static_cast<std::uint32_t>(variant);
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < kSamplesPerChannel; ++k) {
      const double t = 2.0 * 3.14159265358979 * k / kSamplesPerChannel + 0.37 * variant;
      const double envelope = 0.6 + 0.4 * std::sin(t * 0.5 + c);
      const double tone =
          0.6 * std::sin(3 * t + c) + 0.25 * std::sin(6 * t) + 0.15 * std::sin(15 * t);
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 29) - 4;
      block.waveform[c][k] = static_cast<std::int8_t>(std::lround(64.0 * envelope * tone) + noise);
    }
  return block;
}

AudioBlock FullScaleNoise(int variant) {
  AudioBlock block{};
  std::uint32_t seed = 987654321 + 104729u * static_cast<std::uint32_t>(variant);
  for (auto& channel : block.waveform)
    for (auto& sample : channel) {
      seed = seed * 1664525u + 1013904223u;
      sample = static_cast<std::int8_t>(seed >> 24);
    }
  return block;
}

// A host hands over new audio with every frame. A frame drawn from the same
// block again and again lets the processor learn every branch the trace
// takes, which new audio never does (music-like audio at 640x480 then takes
// about a third less), so each case draws from a run of different blocks in
// turn, and the repeated block is a case of its own.
constexpr int kBlocks = 64;

struct BlockRun {
  std::vector<AudioBlock> blocks;
  int next = 0;
  const AudioBlock& Next() { return blocks[static_cast<std::size_t>(next++ % kBlocks)]; }
};

BlockRun RunOf(AudioBlock (*make)(int)) {
  BlockRun run;
  for (int v = 0; v < kBlocks; ++v) run.blocks.push_back(make(v));
  return run;
}

const AudioBlock kSilence{};
const AudioBlock kMusic = MusicLike(0);
const AudioBlock kNoise = FullScaleNoise(0);

std::vector<std::uint32_t> buffer(3840 * 2160);
volatile std::uint32_t benchmarkSink;

// ---- The module, as a host sees it ---------------------------------------

using QueryModuleFn = const ModuleDescriptor*(VREM_CDECL*)();

// The modules measured: the build's own first, then those named with
// --module, each loaded once from its own file, with state of its own.
std::vector<std::string> modulePaths = {VREM_MODULE_PATH};

const ModuleDescriptor& Module(std::size_t index = 0) {
  static const std::vector<const ModuleDescriptor*> descriptors = [] {
    std::vector<const ModuleDescriptor*> loaded;
    for (std::string path : modulePaths) {
#if defined(_WIN32)
      if (path.front() == '/') path = "Z:" + path;  // Wine sees the Unix root as drive Z:
      HMODULE module = LoadLibraryA(path.c_str());
      auto query = module ? reinterpret_cast<QueryModuleFn>(
                                reinterpret_cast<void*>(GetProcAddress(module, "QueryModule")))
                          : nullptr;
#else
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      auto query = module ? reinterpret_cast<QueryModuleFn>(dlsym(module, "QueryModule")) : nullptr;
#endif
      if (!query) {
        std::fprintf(stderr, "cannot load %s\n", path.c_str());
        std::exit(1);
      }
      // A file loaded again is the module loaded before, with its state.
      if (std::find(loaded.begin(), loaded.end(), query()) != loaded.end()) {
        std::fprintf(stderr, "%s is a module loaded already; give each module a file of its own\n",
                     path.c_str());
        std::exit(1);
      }
      loaded.push_back(query());
    }
    return loaded;
  }();
  return *descriptors[index];
}

// The module's settings come from a file, as the host's do, one of this
// process's own: two benches run at once must not load each other's caps.
const std::filesystem::path& SettingsPath() {
#if defined(_WIN32)
  const auto process = GetCurrentProcessId();
#else
  const auto process = getpid();
#endif
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vrem-bench-" + std::to_string(process) + ".ini");
  return path;
}

// A module's cap stays as loaded until another is, so that batches of drawn
// frames that follow each other do no file's work between them.
void LoadSettings(std::size_t module, std::string_view maxFps) {
  const std::string path = SettingsPath().string();
  static std::vector<std::string> loaded(modulePaths.size());
  if (loaded[module] == maxFps) return;
  std::ofstream(path) << "[vrem]\nMaxFPS=" << maxFps << "\nMovingBackground=1\n";
  Module(module).load(path.c_str());
  loaded[module] = maxFps;
}

// A cap above 1000: no call is turned away.
std::function<void()> DrawnFrames(std::size_t module) {
  return [module] { LoadSettings(module, "5000"); };
}

void Render(std::size_t module, Size size, const AudioBlock& audio) {
  Module(module).render(buffer.data(), size.width, size.height, size.width, &audio);
}

// The same frame with its rows bottom-up, as a Windows bitmap lays them out
// by default: its top row last in memory, and a negative pitch.
void RenderBottomUp(std::size_t module, Size size, const AudioBlock& audio) {
  std::uint32_t* top = buffer.data() + static_cast<std::ptrdiff_t>(size.height - 1) * size.width;
  Module(module).render(top, size.width, size.height, -size.width, &audio);
}

// The least that a turned-away call can cost: an entry point that only reads
// the tick and compares it, held through a pointer as a host holds the
// module's, which the compiler cannot see through. In Vrem.dll the tick
// reading folds into the gate, a call of the system's function itself.
std::uint32_t lastGateTick;
[[gnu::noinline]] std::int32_t VREM_CDECL TickGate(std::uint32_t*, std::int32_t, std::int32_t,
                                                   std::int32_t, const AudioBlock*) {
#if defined(_WIN32)
  const std::uint32_t now = GetTickCount();
#else
  const std::uint32_t now = vrem::platform::ReadTick();
#endif
  return now - lastGateTick >= 1000u ? 0 : 1;
}
RenderFrameFn volatile tickGate = TickGate;

// ---- The fills of the floor ----------------------------------------------

#if defined(__GNUC__) && !defined(__clang__)
#define VREM_KEEP_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define VREM_KEEP_LOOP
#endif

// Left as a loop of 16-byte stores, not turned into a call of memset.
VREM_KEEP_LOOP void FillSse2(std::uint32_t* row, std::int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  std::int32_t x = 0;
  for (; x + 4 <= width; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), zero);
  for (; x < width; ++x) row[x] = 0;
}

void FillRepStosd(std::uint32_t* row, std::int32_t width, std::uint32_t word) {
  auto words = static_cast<std::size_t>(width);
  asm volatile("rep stosl" : "+D"(row), "+c"(words) : "a"(word) : "memory");
}

#if defined(__i386__) || defined(__x86_64__)
// The module's own wide stores: four 32-byte stores a step.
[[gnu::target("avx2")]] VREM_KEEP_LOOP void FillAvx2(std::uint32_t* row, std::int32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  std::int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    auto* target = reinterpret_cast<__m256i*>(row + x);
    _mm256_storeu_si256(target, zero);
    _mm256_storeu_si256(target + 1, zero);
    _mm256_storeu_si256(target + 2, zero);
    _mm256_storeu_si256(target + 3, zero);
  }
  for (; x < width; ++x) row[x] = 0;
}

// The same in 64-byte stores, where the processor has them.
[[gnu::target("avx512f")]] VREM_KEEP_LOOP void FillAvx512(std::uint32_t* row, std::int32_t width) {
  const __m512i zero = _mm512_setzero_si512();
  std::int32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    _mm512_storeu_si512(row + x, zero);
    _mm512_storeu_si512(row + x + 16, zero);
    _mm512_storeu_si512(row + x + 32, zero);
    _mm512_storeu_si512(row + x + 48, zero);
  }
  for (; x < width; ++x) row[x] = 0;
}
#endif

template <class Fill>
std::function<void()> FillFrame(Size size, Fill fill) {
  return [size, fill] {
    for (std::int32_t y = 0; y < size.height; ++y)
      fill(buffer.data() + static_cast<std::ptrdiff_t>(y) * size.width, size.width);
  };
}

// ---- Cases -----------------------------------------------------------------

enum class Baseline { kFloor, kTick, kNone };

struct Case {
  std::string name;
  int module;  // the index of the module whose frames or calls it measures, or -1
  Size size;
  Baseline baseline;
  bool fill;                      // one of the floor's fills
  std::function<void()> prepare;  // untimed, before each timed batch
  std::function<void()> run;      // one frame, or one call
  std::function<bool()> check;    // after a batch: did it do what it should?
  std::vector<double> batchNs;    // time per run, batch by batch
};

bool Always() { return true; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Size size : kSizes) {
    int measured = -1;  // the module whose cases are added next, or -1
    auto add = [&](std::string name, Baseline baseline, bool fill, std::function<void()> prepare,
                   std::function<void()> run, std::function<bool()> check = Always) {
      cases.push_back({std::move(name),
                       measured,
                       size,
                       baseline,
                       fill,
                       std::move(prepare),
                       std::move(run),
                       std::move(check),
                       {}});
    };
    add(
        "fill: C library memset", Baseline::kNone, true, [] {},
        FillFrame(size,
                  [](std::uint32_t* row, std::int32_t width) { std::fill_n(row, width, 0u); }));
    add(
        "fill: SSE2 loop", Baseline::kNone, true, [] {}, FillFrame(size, FillSse2));
    add(
        "fill: rep stosd", Baseline::kNone, true, [] {},
        FillFrame(size,
                  [](std::uint32_t* row, std::int32_t width) { FillRepStosd(row, width, 0); }));
#if defined(__i386__) || defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
      add(
          "fill: AVX2 loop", Baseline::kNone, true, [] {}, FillFrame(size, FillAvx2));
    if (__builtin_cpu_supports("avx512f"))
      add(
          "fill: AVX-512 loop", Baseline::kNone, true, [] {}, FillFrame(size, FillAvx512));
#endif
    // Not a floor: the same fill with the grid's grey in place of 0, since
    // some machines write lines of zeros faster than lines of anything else.
    add(
        "fill: rep stosd, grey", Baseline::kFloor, false, [] {},
        FillFrame(size, [](std::uint32_t* row, std::int32_t width) {
          FillRepStosd(row, width, 0x202020);
        }));
    // The drawn frames of every module.
    for (std::size_t m = 0; m < modulePaths.size(); ++m) {
      measured = static_cast<int>(m);
      add("RenderFrame silence", Baseline::kFloor, false, DrawnFrames(m),
          [m, size] { Render(m, size, kSilence); });
      add("RenderFrame music-like", Baseline::kFloor, false, DrawnFrames(m),
          [m, size, run = RunOf(MusicLike)]() mutable { Render(m, size, run.Next()); });
      add("RenderFrame full-scale noise", Baseline::kFloor, false, DrawnFrames(m),
          [m, size, run = RunOf(FullScaleNoise)]() mutable { Render(m, size, run.Next()); });
      add("RenderFrame music, one block", Baseline::kFloor, false, DrawnFrames(m),
          [m, size] { Render(m, size, kMusic); });
      add("RenderFrame music, bottom-up", Baseline::kFloor, false, DrawnFrames(m),
          [m, size, run = RunOf(MusicLike)]() mutable { RenderBottomUp(m, size, run.Next()); });
    }
    measured = -1;
    if (size.width == 1920)
      add(
          "literal reference, noise", Baseline::kFloor, false, [] {},
          [size] {
            static reference::Drift drift;
            reference::RenderFrame({buffer.data(), size.width, size.height, size.width}, drift,
                                   true, kNoise);
          });
    add(
        "one tick reading", Baseline::kNone, false, [] {},
        [] { benchmarkSink = vrem::platform::ReadTick(); });
    for (std::size_t m = 0; m < modulePaths.size(); ++m) {
      measured = static_cast<int>(m);
      // Just after a drawn frame, with a cap of one frame a second; a word
      // that a drawn frame would clear tells whether one was drawn.
      add(
          "turned-away call", Baseline::kTick, false,
          [m, size] {
            DrawnFrames(m)();
            Render(m, size, kMusic);
            LoadSettings(m, "1");
            buffer[0] = 0xDEADBEEF;
          },
          // The entry point as a host holds it: one call through a pointer.
          [size, render = Module(m).render] {
            render(buffer.data(), size.width, size.height, size.width, &kMusic);
          },
          [] { return buffer[0] == 0xDEADBEEF; });
    }
    measured = -1;
    add(
        "a bare tick-reading gate", Baseline::kTick, false,
        [] { lastGateTick = vrem::platform::ReadTick(); },
        [size, gate = tickGate] {
          benchmarkSink = static_cast<std::uint32_t>(
              gate(buffer.data(), size.width, size.height, size.width, &kMusic));
        });
    // What a host's call of an entry point costs by itself, this loop's own
    // work included: the one that does nothing, called through its pointer
    // as the turned-away one is. Under Wine, where a tick reading is a read
    // of shared memory, it costs nearly as much as the reading.
    add(
        "InitModule call (empty)", Baseline::kTick, false, [] {},
        [init = Module().init] { init(); });
  }
  return cases;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Time(double ns) {
  char text[32];
  if (ns >= 1e4)
    std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  return text;
}

// A case against another measured in the same rounds: the median of the
// ratios of their batches round by round, each pair taken in one spell.
double PairedRatio(const Case& c, const Case& other) {
  std::vector<double> ratios;
  for (std::size_t k = 0; k < c.batchNs.size(); ++k)
    ratios.push_back(c.batchNs[k] / other.batchNs[k]);
  return Median(ratios);
}

// The case as the table names it: with its module's number where there
// are several.
std::string Label(const Case& c) {
  return modulePaths.size() > 1 && c.module >= 0
             ? c.name + " [" + std::to_string(c.module + 1) + "]"
             : c.name;
}

// Per size: the floor (the fastest fill), then every case with its median,
// the range of its batches around the median, and its ratio; with several
// modules, each case of the others against the same case of the first.
void PrintTable(const std::vector<Case>& cases, bool inRounds) {
  const bool several = modulePaths.size() > 1;
  if (several) {
    std::printf("\n");
    for (std::size_t m = 0; m < modulePaths.size(); ++m)
      std::printf("[%zu] %s\n", m + 1, modulePaths[m].c_str());
  }
  std::printf("\n%-32s %-10s %12s %16s %14s%s\n", "case", "size", "median", "batches", "ratio",
              several ? "   against [1]" : "");
  double noise1080 = 0, reference1080 = 0;
  for (const Size size : kSizes) {
    const Case *floor = nullptr, *tick = nullptr;
    for (const Case& c : cases) {
      if (c.size.width != size.width || c.batchNs.empty()) continue;
      if (c.fill && (!floor || Median(c.batchNs) < Median(floor->batchNs))) floor = &c;
      if (c.name == "one tick reading") tick = &c;
    }
    for (const Case& c : cases) {
      if (c.size.width != size.width || c.batchNs.empty()) continue;  // left out by a filter
      const double median = Median(c.batchNs);
      const auto [low, high] = std::minmax_element(c.batchNs.begin(), c.batchNs.end());
      char sizeText[16], spread[32], ratio[32] = "", against[32] = "";
      std::snprintf(sizeText, sizeof sizeText, "%dx%d", size.width, size.height);
      std::snprintf(spread, sizeof spread, "-%.1f%% +%.1f%%", 100 * (median - *low) / median,
                    100 * (*high - median) / median);
      const Case* base = c.baseline == Baseline::kFloor  ? floor
                         : c.baseline == Baseline::kTick ? tick
                         : c.fill                        ? floor
                                                         : nullptr;
      if (base)
        std::snprintf(ratio, sizeof ratio,
                      c.baseline == Baseline::kTick ? "%.2fx tick" : "%.2fx floor",
                      inRounds ? PairedRatio(c, *base) : median / Median(base->batchNs));
      if (c.module > 0)
        for (const Case& first : cases)
          if (first.module == 0 && first.name == c.name && first.size.width == size.width &&
              first.batchNs.size() == c.batchNs.size())
            std::snprintf(against, sizeof against, "   %.3fx", PairedRatio(c, first));
      std::printf("%-32s %-10s %12s %16s %14s%s\n", Label(c).c_str(), sizeText,
                  Time(median).c_str(), spread, ratio, against);
      if (size.width == 1920 && c.module == 0 && c.name == "RenderFrame full-scale noise")
        noise1080 = median;
      if (c.name.starts_with("literal reference")) reference1080 = median;
    }
  }
  if (noise1080 > 0 && reference1080 > 0)
    std::printf("\nfull-scale noise at 1920x1080: %.1fx faster than the literal reference\n",
                reference1080 / noise1080);
}

void CheckBatch(const Case& c) {
  if (!c.check())
    std::fprintf(stderr, "%s %dx%d: a call meant to be turned away drew a frame\n", c.name.c_str(),
                 c.size.width, c.size.height);
}

std::string NameOf(const Case& c) {
  return c.name + (c.module > 0 ? "/module " + std::to_string(c.module + 1) : "") + "/" +
         std::to_string(c.size.width) + "x" + std::to_string(c.size.height);
}

// The cases take turns batch by batch, in another order every round, each
// batch the same number of runs: 150 rounds of batches of about 2 ms, so
// that each round's batches see the same spell of the machine, and a case
// is given against another as the median of their ratios round by round
// (PairedRatio). A filter as Google Benchmark's (--benchmark_filter=REGEX)
// leaves out the cases it does not find in their names.
void MeasureInRounds(std::vector<Case>& cases, const std::string& filter) {
  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 150;
  constexpr double kBatchNs = 2e6;
  auto batch = [](Case& c, long iterations) {
    c.prepare();
    const auto start = Clock::now();
    for (long i = 0; i < iterations; ++i) c.run();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    CheckBatch(c);
    return ns;
  };
  const std::regex wanted(filter);
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < cases.size(); ++k)
    if (std::regex_search(NameOf(cases[k]), wanted)) order.push_back(k);
  std::vector<long> iterations(cases.size(), 1);
  for (const std::size_t k : order)
    while (batch(cases[k], iterations[k]) < kBatchNs) iterations[k] *= 2;
  std::mt19937 random(1);
  for (int round = 0; round < kRounds; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (const std::size_t k : order)
      cases[k].batchNs.push_back(batch(cases[k], iterations[k]) /
                                 static_cast<double>(iterations[k]));
  }
}

// The filter given as Google Benchmark's, or one that finds every case.
std::string FilterOf(const std::vector<char*>& args) {
  const std::string_view flag = "--benchmark_filter=";
  for (const char* arg : args)
    if (std::string_view(arg).starts_with(flag)) return std::string(arg + flag.size());
  return "";
}

#if defined(VREM_GOOGLE_BENCHMARK)

// Takes each case's batches (Google Benchmark's repetitions) from the runs;
// the console shows only the aggregates.
class BatchCollector : public benchmark::ConsoleReporter {
 public:
  explicit BatchCollector(std::vector<Case>& cases) : cases_(cases) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> aggregates;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        aggregates.push_back(run);
        continue;
      }
      // By name: with a filter, the runs' indices no longer match the cases'.
      for (Case& c : cases_)
        if (run.run_name.function_name == NameOf(c)) c.batchNs.push_back(run.GetAdjustedRealTime());
    }
    if (!aggregates.empty()) ConsoleReporter::ReportRuns(aggregates);
  }

 private:
  std::vector<Case>& cases_;
};

// Nine repetitions of at least 50 ms a case, all cases' in random order.
void MeasureWithGoogleBenchmark(std::vector<Case>& cases, std::vector<char*> args) {
  for (Case& c : cases)
    benchmark::RegisterBenchmark(NameOf(c).c_str(),
                                 [&c](benchmark::State& state) {
                                   c.prepare();
                                   for (auto _ : state) c.run();
                                   CheckBatch(c);
                                 })
        ->Repetitions(9)
        ->MinTime(0.05)
        ->Unit(benchmark::kNanosecond);
  // A flag given overrides the interleaving.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  BatchCollector collector(cases);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
}

#endif

// Takes the modules named with --module PATH or --module=PATH, and
// --rounds, out of the arguments; the rest are Google Benchmark's.
std::vector<char*> TakeOwnFlags(int argc, char** argv, bool& rounds) {
  std::vector<char*> rest;
  const std::string_view flag = "--module";
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == flag && i + 1 < argc)
      modulePaths.emplace_back(argv[++i]);
    else if (arg.starts_with("--module="))
      modulePaths.emplace_back(arg.substr(flag.size() + 1));
    else if (arg == "--rounds")
      rounds = true;
    else
      rest.push_back(argv[i]);
  }
  return rest;
}

}  // namespace

int main(int argc, char** argv) {
  bool rounds = false;
  std::vector<char*> args = TakeOwnFlags(argc, argv, rounds);
  std::vector<Case> cases = Cases();
#if defined(VREM_GOOGLE_BENCHMARK)
  rounds = rounds || modulePaths.size() > 1;
  if (!rounds) MeasureWithGoogleBenchmark(cases, args);
#else
  rounds = true;
#endif
  if (rounds) MeasureInRounds(cases, FilterOf(args));
  PrintTable(cases, rounds);
  std::error_code ignored;
  std::filesystem::remove(SettingsPath(), ignored);
  return 0;
}
