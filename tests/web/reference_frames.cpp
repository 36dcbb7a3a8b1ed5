// The frames that the native core draws for the browser test's table of
// calls, on the fake platform: the tick is the time of each call, the store
// holds the options. Reads the table's binary form and writes, for case i,
// OUT/expected-i.bin: per render step its drawn flag and its pixel words, all
// little-endian 32-bit words.
//
// The table: per case, width, height and step count, then each step: 0 and a
// tick and 1,024 sample bytes (a render), or 1 and maxFpsGiven, maxFps,
// movingBackgroundGiven, movingBackground (a load of the options).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/module.h"
#include "settings/settings.h"
#include "tests/support/fake_platform.h"

namespace {

std::int32_t ReadWord(std::ifstream& in) {
  std::int32_t word = 0;
  in.read(reinterpret_cast<char*>(&word), sizeof word);
  return word;
}

void WriteWords(std::ofstream& out, const void* words, std::size_t count) {
  out.write(static_cast<const char*>(words), static_cast<std::streamsize>(4 * count));
}

void SetOption(const char* key, std::int32_t given, std::int32_t value) {
  if (given)
    fake::store.values[key] = std::to_string(value);
  else
    fake::store.values.erase(key);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TABLE OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  std::ifstream table(argv[1], std::ios::binary);
  const ModuleDescriptor& module = *QueryModule();
  for (int index = 0; table.peek() != EOF; ++index) {
    const std::int32_t width = ReadWord(table), height = ReadWord(table);
    const std::int32_t steps = ReadWord(table);
    std::ofstream out(std::string(argv[2]) + "/expected-" + std::to_string(index) + ".bin",
                      std::ios::binary);
    fake::ResetAll();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::int32_t step = 0; step < steps; ++step) {
      if (ReadWord(table) == 1) {
        const std::int32_t maxFpsGiven = ReadWord(table), maxFps = ReadWord(table);
        const std::int32_t driftGiven = ReadWord(table), drift = ReadWord(table);
        SetOption(vrem::kMaxFpsKey, maxFpsGiven, maxFps);
        SetOption(vrem::kMovingBackgroundKey, driftGiven, drift);
        module.load("");
        continue;
      }
      fake::tick.now = static_cast<std::uint32_t>(ReadWord(table));
      AudioBlock audio{};
      table.read(reinterpret_cast<char*>(audio.waveform), sizeof audio.waveform);
      const int readingsBefore = fake::tick.readings;
      module.render(pixels.data(), width, height, width, &audio);
      const std::int32_t drawn = fake::tick.readings - readingsBefore == 2;
      WriteWords(out, &drawn, 1);
      WriteWords(out, pixels.data(), pixels.size());
    }
    if (!table || !out) {
      std::fprintf(stderr, "%s: the table or an output file is cut short\n", argv[0]);
      return 1;
    }
  }
  return 0;
}
