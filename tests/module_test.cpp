// The built module loaded by path, as a host loads it, and driven only through
// its descriptor. The core linked into this test is the oracle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "plugin/state.h"
#include "plugin/version.h"
#include "render/render.h"
#include "tests/support/fake_platform.h"
#include "tests/support/frame.h"
#include "tests/support/scratch_folder.h"

namespace {

using QueryModuleFn = const ModuleDescriptor*(VREM_CDECL*)();

std::string ModulePath() {
  std::string path = VREM_MODULE_PATH;
#if defined(_WIN32)
  if (path.front() == '/') path = "Z:" + path;  // Wine sees the Unix root as drive Z:
#endif
  return path;
}

// Returns null if the module cannot be loaded or does not export QueryModule. The module is not
// unloaded, so the descriptor stays valid and the module's state carries over between tests in one
// process.
QueryModuleFn LoadModule() {
  const std::string path = ModulePath();
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return nullptr;
  return reinterpret_cast<QueryModuleFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "QueryModule")));
#else
  // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  return reinterpret_cast<QueryModuleFn>(dlsym(module, "QueryModule"));
#endif
}

#if defined(_WIN32) && defined(__i386__)
// Calls a cdecl function the way a careless host does: with the stack
// misaligned by `skew` bytes at the call and the x87 set to 24-bit precision.
extern "C" std::int32_t CallLikeAHost(const void* function, const std::uint32_t* args,
                                      std::int32_t count, std::int32_t skew);
// Reserves room for the arguments, rounds the stack down to 16 bytes and only then subtracts the
// skew, so a skew of 4 leaves esp at 12 modulo 16 at the call. The arguments are copied upwards
// from esp, where cdecl expects them. Restoring esp from ebp afterwards undoes the rounding and
// the skew together, and eax passes through as the result.
asm(R"(
    .text
    .globl _CallLikeAHost
_CallLikeAHost:
    push %ebp
    mov %esp, %ebp
    push %ebx
    push %esi
    push %edi
    mov 12(%ebp), %esi
    mov 16(%ebp), %ecx
    mov 20(%ebp), %edx
    lea (,%ecx,4), %edi
    sub %edi, %esp
    and $-16, %esp
    sub %edx, %esp
    xor %edi, %edi
1:  cmp %ecx, %edi
    jge 2f
    mov (%esi,%edi,4), %ebx
    mov %ebx, (%esp,%edi,4)
    inc %edi
    jmp 1b
2:  call *8(%ebp)
    lea -12(%ebp), %esp
    pop %edi
    pop %esi
    pop %ebx
    pop %ebp
    ret
)");

constexpr std::uint16_t kHostX87 = 0x0C7F;    // 24-bit precision, rounding toward zero
// The six status flags are zero here, so the value can be compared directly with a masked reading.
constexpr std::uint32_t kHostMxcsr = 0xFFC0;  // flush-to-zero, denormals-are-zero, toward zero

struct FpuWords {
  std::uint16_t x87;
  std::uint32_t mxcsr;
};

FpuWords ReadFpu() {
  FpuWords words;
  asm volatile("fnstcw %0" : "=m"(words.x87));
  asm volatile("stmxcsr %0" : "=m"(words.mxcsr));
  return words;
}

// Calls the function under the host's floating-point modes and checks that it hands them back. The
// test's own modes are restored before the expectations, so that GoogleTest does not run with the
// altered rounding and precision.
std::int32_t CallHostile(const void* function, std::vector<std::uint32_t> args, int skew) {
  const FpuWords saved = ReadFpu();
  asm volatile("fldcw %0" : : "m"(kHostX87));
  asm volatile("ldmxcsr %0" : : "m"(kHostMxcsr));
  const std::int32_t result =
      CallLikeAHost(function, args.data(), static_cast<std::int32_t>(args.size()), skew);
  const FpuWords after = ReadFpu();
  asm volatile("fldcw %0" : : "m"(saved.x87));
  asm volatile("ldmxcsr %0" : : "m"(saved.mxcsr));
  EXPECT_EQ(after.x87, kHostX87) << "x87 control word not given back";
  // Only the control bits are the host's; the status flags may change.
  EXPECT_EQ(after.mxcsr & ~0x3Fu, kHostMxcsr) << "MXCSR not given back";
  return result;
}

// Loses nothing, since this branch is built only for 32-bit targets, where a pointer is one
// argument word.
std::uint32_t Word(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The call number cycles the skew through 0, 4, 8 and 12 bytes. A negative pitch passes as its
// 32-bit pattern, which the callee reads back as signed.
std::int32_t Render(const ModuleDescriptor* d, test::Frame& frame, const AudioBlock* audio,
                    int call) {
  return CallHostile(reinterpret_cast<const void*>(d->render),
                     {Word(frame.Row0()), static_cast<std::uint32_t>(frame.width()),
                      static_cast<std::uint32_t>(frame.height()),
                      static_cast<std::uint32_t>(frame.pitch()), Word(audio)},
                     (call % 4) * 4);
}

std::int32_t Settings(SettingsFn entry, const char* path, int skew) {
  return CallHostile(reinterpret_cast<const void*>(entry), {Word(path)}, skew);
}

void Init(const ModuleDescriptor* d) {
  CallHostile(reinterpret_cast<const void*>(d->init), {}, 12);
}
#else
// Elsewhere the module is called directly. The signatures match the ones above, so the tests need
// no conditions of their own; the last parameter is ignored.
std::int32_t Render(const ModuleDescriptor* d, test::Frame& frame, const AudioBlock* audio, int) {
  return d->render(frame.Row0(), frame.width(), frame.height(), frame.pitch(), audio);
}
std::int32_t Settings(SettingsFn entry, const char* path, int) { return entry(path); }
void Init(const ModuleDescriptor* d) { d->init(); }
#endif

// Repeatable sound that depends only on the frame number. The ranges are -128 to 127 and -100 to
// 99, so both fit a signed byte; for k = 10 and frame 2 the samples are 72 - 128 = -56 and 36 -
// 100 = -64.
AudioBlock Music(int frame) {
  AudioBlock block{};
  for (int k = 0; k < kSamplesPerChannel; ++k) {
    block.waveform[0][k] = static_cast<std::int8_t>((k * 5 + frame * 11) % 256 - 128);
    block.waveform[1][k] = static_cast<std::int8_t>(((k + frame) * (k % 7)) % 200 - 100);
  }
  return block;
}

// The base class supplies path_, WriteFile and ReadFile.
class Module : public test::ScratchFolderTest {};

TEST_F(Module, LoadsByPathAndDescribesItself) {
  const QueryModuleFn query = LoadModule();
  ASSERT_NE(query, nullptr) << "cannot load " << VREM_MODULE_PATH;
  const ModuleDescriptor* d = query();
  // Repeated queries must return the same descriptor, not a fresh one.
  ASSERT_EQ(d, query());
  EXPECT_EQ(d->version, 0);
  EXPECT_STREQ(d->displayName, ":: vrem -o- quarn ::");
  EXPECT_EQ(d->requiredData, 3u);
  EXPECT_NE(d->init, nullptr);
  EXPECT_NE(d->render, nullptr);
  EXPECT_NE(d->save, nullptr);
  EXPECT_NE(d->load, nullptr);
}

// Thousands of drifting frames through the module, called as a host calls
// (on 32-bit Windows: misaligned stack, 24-bit x87), equal the oracle's.
TEST_F(Module, DrawsTheOraclesFramesThroughItsDescriptor) {
  const QueryModuleFn query = LoadModule();
  ASSERT_NE(query, nullptr);
  const ModuleDescriptor* d = query();

  // The module has its own state, reachable only through its entry points, so the drift is
  // switched on by a settings file. The oracle's copy is set directly below.
  WriteFile("[vrem]\nMaxFPS=100000\nMovingBackground=1\n");
  Init(d);
  EXPECT_EQ(Settings(d->load, path_.c_str(), 4), 1);

  fake::ResetAll();
  moduleState.movingBackground = 1;
  // Both sides render exactly once per turn, which keeps their drift in step; an extra call on
  // either side would shift the frames that follow. Odd calls use pitch -61, with rows running
  // backwards, and even calls pitch 64, with three padding words a row.
  for (int call = 0; call < 3000; ++call) {
    const AudioBlock audio = Music(call);
    test::Frame expected(61, 47), actual(61, 47, call % 2 ? -61 : 64);
    RenderFrame(expected.Row0(), 61, 47, 61, &audio);
    ASSERT_EQ(Render(d, actual, &audio, call), 1);
    ASSERT_TRUE(test::SameFrame(actual, expected)) << "frame " << call;
  }
  // Wider frames, whose segments span three columns and more.
  for (int call = 0; call < 40; ++call) {
    const AudioBlock audio = Music(call);
    // From 1024 up to 7771 columns. Neither side is reset, so the drift continues from the 3000
    // frames before.
    const std::int32_t width = 1024 + 173 * call;
    test::Frame expected(width, 40), actual(width, 40);
    RenderFrame(expected.Row0(), width, 40, width, &audio);
    ASSERT_EQ(Render(d, actual, &audio, call), 1);
    ASSERT_TRUE(test::SameFrame(actual, expected)) << width << " columns";
  }

  // The save writes only Version and Author: both keys were present.
  EXPECT_EQ(Settings(d->save, path_.c_str(), 8), 1);
  const std::string text = ReadFile();
  // A setting the save does not write must survive it unchanged.
  EXPECT_NE(text.find("MaxFPS=100000"), std::string::npos) << text;
  EXPECT_NE(text.find("Version=" VREM_VERSION), std::string::npos) << text;
}

#if defined(_WIN32)
// What Windows shows in the file's properties, read with its own functions.
TEST_F(Module, CarriesItsVersionInAVersionResource) {
  const std::string path = ModulePath();
  DWORD unused = 0;
  // The size is 0 when the file has no version resource, which leaves the vector empty.
  std::vector<char> info(GetFileVersionInfoSizeA(path.c_str(), &unused));
  ASSERT_FALSE(info.empty()) << "no version resource in " << path;
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  // VerQueryValueA points into info instead of copying, so info must outlive the lookup; the
  // returned string is a copy. An absent entry gives "(missing)", which fails the comparison
  // readably.
  auto text = [&info](const std::string& name) -> std::string {
    void* value = nullptr;
    UINT length = 0;
    const std::string key = "\\StringFileInfo\\040904B0\\" + name;
    if (!VerQueryValueA(info.data(), key.c_str(), &value, &length)) return "(missing)";
    return static_cast<const char*>(value);
  };
  EXPECT_EQ(text("FileVersion"), VREM_VERSION);
  EXPECT_EQ(text("ProductVersion"), VREM_VERSION);
  EXPECT_EQ(text("OriginalFilename"), "Vrem.dll");
  EXPECT_NE(text("FileDescription").find("vrem"), std::string::npos);
  EXPECT_NE(text("LegalCopyright").find("MIT License"), std::string::npos);

  void* value = nullptr;
  UINT length = 0;
  // The root block "\\" holds the fixed, binary part of the resource, separate from the strings
  // above, so the version is checked in both.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  unsigned major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(VREM_VERSION, "%u.%u", &major, &minor), 2);
  // Major goes in the high 16 bits and minor in the low: 1.2 would be 0x00010002.
  EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
  EXPECT_EQ(fixed->dwProductVersionMS, major << 16 | minor);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}
#endif

}  // namespace
