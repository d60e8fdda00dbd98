#pragma once
// Finding the first byte of a small fixed set in a text, for writers that
// copy the long runs between special characters whole. Sixteen bytes are
// looked at in one go where the processor offers it.
#include <bit>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ELVAST_BYTE_SEARCH_SSE2 1
#endif

namespace elvast {

enum class ControlBytes { no, yes };

// The first byte in [at, end) that is one of `Bytes` or, with
// ControlBytes::yes, below 0x20; `end` when there is none.
template <ControlBytes Controls, char... Bytes>
const char* find_special_byte(const char* at, const char* end) {
#ifdef ELVAST_BYTE_SEARCH_SSE2
  for (; end - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i found = _mm_setzero_si128();
    if constexpr (Controls == ControlBytes::yes) {
      // A byte at most 0x1F (unsigned) is its own minimum with 0x1F.
      found = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    }
    ((found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Bytes)))), ...);
    if (const int mask = _mm_movemask_epi8(found)) return at + std::countr_zero(static_cast<unsigned>(mask));
  }
#endif
  for (; at < end; ++at) {
    const char c = *at;
    if (Controls == ControlBytes::yes && static_cast<unsigned char>(c) < 0x20) return at;
    if (((c == Bytes) || ...)) return at;
  }
  return end;
}

// The same over a whole text, as a position (the text's size when none).
template <ControlBytes Controls, char... Bytes>
std::size_t find_special_byte(std::string_view text) {
  const char* end = text.data() + text.size();
  return static_cast<std::size_t>(find_special_byte<Controls, Bytes...>(text.data(), end) - text.data());
}

}  // namespace elvast
