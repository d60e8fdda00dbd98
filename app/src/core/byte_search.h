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

// One bit for each of the sixteen bytes at `at` that is not ASCII.
inline unsigned non_ascii_mask(const char* at) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
}
#else
// Never called: without the instructions the search looks at one byte at a
// time.
template <ControlBytes, char...>
unsigned special_byte_mask(const char*) {
  return 0;
}
inline unsigned non_ascii_mask(const char*) { return 0; }
#endif

// The first byte in [at, end) that `is_special` accepts; `end` when there
// is none. Where the processor offers it, `mask` marks the special bytes of
// sixteen at once, one bit each. The text the search runs in begins at
// `text` (at or before `at`): when sixteen of its bytes end at `end`, a last
// stretch shorter than that is looked at in one go as well.
template <class Mask, class IsSpecial>
const char* find_marked_byte([[maybe_unused]] const char* text, const char* at, const char* end,
                             [[maybe_unused]] Mask mask, IsSpecial is_special) {
#ifdef ELVAST_BYTE_SEARCH_SSE2
  for (; end - at >= 16; at += 16) {
    if (const unsigned found = mask(at)) return at + std::countr_zero(found);
  }
  if (at == end) return end;
  if (end - text >= 16) {
    const char* last = end - 16;
    const unsigned found = mask(last) >> (at - last);
    return found != 0 ? at + std::countr_zero(found) : end;
  }
#endif
  for (; at < end; ++at) {
    if (is_special(*at)) return at;
  }
  return end;
}

// The first byte in [at, end) that is one of `Bytes` or, with
// ControlBytes::yes, below 0x20; `end` when there is none. `text` is as
// above.
template <ControlBytes Controls, char... Bytes>
const char* find_special_byte(const char* text, const char* at, const char* end) {
  return find_marked_byte(
      text, at, end, [](const char* sixteen) { return special_byte_mask<Controls, Bytes...>(sixteen); },
      [](char c) {
        return (Controls == ControlBytes::yes && static_cast<unsigned char>(c) < 0x20) || ((c == Bytes) || ...);
      });
}

// The first byte in [at, end) with its high bit set, that is not ASCII;
// `end` when there is none. `text` is as above.
inline const char* find_non_ascii(const char* text, const char* at, const char* end) {
  return find_marked_byte(text, at, end, non_ascii_mask, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The same over a whole text, as a position (the text's size when none).
template <ControlBytes Controls, char... Bytes>
std::size_t find_special_byte(std::string_view text) {
  const char* end = text.data() + text.size();
  return static_cast<std::size_t>(find_special_byte<Controls, Bytes...>(text.data(), text.data(), end) - text.data());
}

}  // namespace elvast
