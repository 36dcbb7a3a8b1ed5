// Every entry point, driven through the real platform, must leave the heap
// alone. operator new is replaced here; malloc, calloc and realloc calls from
// the linked objects reach the counters through the linker's --wrap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "plugin/state.h"
#include "render/render.h"
#include "settings/settings.h"
#include "tests/support/scratch_folder.h"

namespace {

// volatile: the compiler takes malloc for a call that touches no other
// memory, and would otherwise move these stores across it.
volatile bool counting = false;
volatile int allocations = 0;

void Count() {
  if (counting) allocations = allocations + 1;
}

}  // namespace

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);

void* __wrap_malloc(std::size_t size) {
  Count();
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  Count();
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, std::size_t size) {
  Count();
  return __real_realloc(block, size);
}
}

void* operator new(std::size_t size) {
  Count();
  if (void* block = __real_malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  Count();
  return __real_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

// Counts the allocations made while `work` runs.
template <class Work>
int AllocationsDuring(Work work) {
  allocations = 0;
  counting = true;
  work();
  counting = false;
  return allocations;
}

class Allocation : public test::ScratchFolderTest {};

TEST_F(Allocation, TheCountersSeeMallocAndNew) {
  // volatile, so that the compiler cannot pair up and drop the calls
  EXPECT_EQ(AllocationsDuring([] {
              void* volatile block = std::malloc(16);
              std::free(block);
            }),
            1);
  EXPECT_EQ(AllocationsDuring([] {
              int* volatile value = new int(1);
              delete value;
            }),
            1);
}

TEST_F(Allocation, NoEntryPointAllocates) {
  const std::string path = path_;
  AudioBlock audio{};
  for (int k = 0; k < kSamplesPerChannel; ++k) {
    audio.waveform[0][k] = static_cast<std::int8_t>(k * 37);
    audio.waveform[1][k] = static_cast<std::int8_t>(k * 91);
  }
  std::vector<std::uint32_t> pixels(1920 * 1080 + 64);
  moduleState.movingBackground = 1;

  EXPECT_EQ(
      AllocationsDuring([&] {
        QueryModule();
        InitModule();
        SaveSettings(path.c_str());
        LoadSettings(path.c_str());
        moduleState.frameIntervalMs = 0;
        moduleState.movingBackground = 1;
        for (const auto& [w, h, pitch] : {std::tuple(1920, 1080, 1920), std::tuple(17, 15, -20),
                                          std::tuple(0, 5, 0), std::tuple(640, 480, 700)}) {
          std::uint32_t* row0 = pitch < 0 ? pixels.data() - pitch * (h - 1) : pixels.data();
          RenderFrame(row0, w, h, pitch, &audio);
        }
        moduleState.frameIntervalMs = 1000;
        moduleState.lastFrameTick = vrem::platform::ReadTick();
        RenderFrame(nullptr, 1920, 1080, 1920, nullptr);  // turned away
      }),
      0);
}

}  // namespace
