#include "render/row_store.h"

#include <emmintrin.h>

#include <algorithm>

namespace vrem {

namespace {

// From about this many words on, a string move stores a row faster than
// vector stores do.
constexpr std::int32_t kStringWords = 64;

// The 16-byte vector at `from`, or every lane of `fill` where `from` is null.
void StoreVector(std::uint32_t* to, const std::uint32_t* from, __m128i fill) {
  const __m128i v = from ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)) : fill;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
}

// A short row in vectors: the first and the last unaligned, ending at the
// row's end, and aligned ones between them; the first and last may overlap
// those, storing the same words. Rows under one vector go word by word.
// `from` null: a fill with `word`.
void StoreShortRow(std::uint32_t* to, const std::uint32_t* from, std::uint32_t word,
                   std::int32_t count) {
  if (count < 4) {
    for (std::int32_t i = 0; i < count; ++i) to[i] = from ? from[i] : word;
    return;
  }
  const __m128i fill = _mm_set1_epi32(static_cast<int>(word));
  StoreVector(to, from, fill);
  const auto misalignment = reinterpret_cast<std::uintptr_t>(to) % 16;
  auto i = static_cast<std::int32_t>((16 - misalignment) % 16 / 4);
  for (; i + 4 <= count; i += 4) StoreVector(to + i, from ? from + i : nullptr, fill);
  StoreVector(to + count - 4, from ? from + count - 4 : nullptr, fill);
}

}  // namespace

void StoreRow(std::uint32_t* to, const std::uint32_t* from, std::int32_t count) {
  if (count < kStringWords) return StoreShortRow(to, from, 0, count);
#if defined(__i386__) || defined(__x86_64__)
  auto bytes = static_cast<std::size_t>(count) * sizeof *to;
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(bytes) : : "memory");
#else
  std::copy_n(from, count, to);  // WebAssembly's bulk copy is its string move
#endif
}

void FillRow(std::uint32_t* to, std::uint32_t word, std::int32_t count) {
  if (count < kStringWords) return StoreShortRow(to, nullptr, word, count);
#if defined(__i386__) || defined(__x86_64__)
  auto words = static_cast<std::size_t>(count);
  asm volatile("rep stosl" : "+D"(to), "+c"(words) : "a"(word) : "memory");
#else
  std::fill_n(to, count, word);
#endif
}

}  // namespace vrem
