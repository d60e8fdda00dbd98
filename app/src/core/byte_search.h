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

#ifdef ELVAST_BYTE_SEARCH_SSE2
// One bit for each of the sixteen bytes at `at` that is special.
template <ControlBytes Controls, char... Bytes>
unsigned special_byte_mask(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i found = _mm_setzero_si128();
  if constexpr (Controls == ControlBytes::yes) {
    // A byte at most 0x1F (unsigned) is its own minimum with 0x1F.
    found = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  }
  ((found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Bytes)))), ...);
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}
#endif

// The first byte in [at, end) that is one of `Bytes` or, with
// ControlBytes::yes, below 0x20; `end` when there is none. The text the
// search runs in begins at `text` (at or before `at`): when sixteen of its
// bytes end at `end`, a last stretch shorter than that is looked at in one
// go as well.
template <ControlBytes Controls, char... Bytes>
const char* find_special_byte(const char* text, const char* at, const char* end) {
#ifdef ELVAST_BYTE_SEARCH_SSE2
  for (; end - at >= 16; at += 16) {
    if (const unsigned mask = special_byte_mask<Controls, Bytes...>(at)) return at + std::countr_zero(mask);
  }
  if (at == end) return end;
  if (end - text >= 16) {
    const char* last = end - 16;
    const unsigned mask = special_byte_mask<Controls, Bytes...>(last) >> (at - last);
    return mask != 0 ? at + std::countr_zero(mask) : end;
  }
#endif
  for (; at < end; ++at) {
    const char c = *at;
    if (Controls == ControlBytes::yes && static_cast<unsigned char>(c) < 0x20) return at;
    if (((c == Bytes) || ...)) return at;
  }
  return end;
}

// The first byte in [at, end) with its high bit set, that is not ASCII;
// `end` when there is none. `text` is as above.
inline const char* find_non_ascii(const char* text, const char* at, const char* end) {
#ifdef ELVAST_BYTE_SEARCH_SSE2
  for (; end - at >= 16; at += 16) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    if (mask != 0) return at + std::countr_zero(static_cast<unsigned>(mask));
  }
  if (at == end) return end;
  if (end - text >= 16) {
    const char* last = end - 16;
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)))) >>
        (at - last);
    return mask != 0 ? at + std::countr_zero(mask) : end;
  }
#endif
  for (; at < end; ++at) {
    if (static_cast<unsigned char>(*at) >= 0x80) return at;
  }
  return end;
}

// The same over a whole text, as a position (the text's size when none).
template <ControlBytes Controls, char... Bytes>
std::size_t find_special_byte(std::string_view text) {
  const char* end = text.data() + text.size();
  return static_cast<std::size_t>(find_special_byte<Controls, Bytes...>(text.data(), text.data(), end) - text.data());
}

}  // namespace elvast
