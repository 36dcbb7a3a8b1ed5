// A module that breaks each promise check_module.cmake reads: a second export,
// and on Windows an import from USER32, a stack probe for a large frame, the
// C runtime's start-up code (it is linked the default way) and a row loop
// that realigns its stack for the vectors it keeps there.
#if defined(_WIN32)
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

extern "C" EXPORT int QueryModule() { return 0; }

extern "C" EXPORT int Extra(int index) {
  volatile char page[8192];  // more than a page of stack: probed on Windows
  page[index] = 1;
#if defined(_WIN32)
  return MessageBoxA(nullptr, "", "", 0) + page[0];
#else
  return page[0];
#endif
}

#if defined(_WIN32)
#include <emmintrin.h>

void StoreFrameRows(int word) {
  __m128i vectors[2];
  vectors[0] = vectors[1] = _mm_set1_epi32(word);
  asm volatile("" : : "r"(vectors) : "memory");  // the vectors stay on the stack
}
#endif
