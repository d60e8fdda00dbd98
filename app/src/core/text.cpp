/*
 * Walks UTF-8 text by code point with ICU's U8_NEXT and U8_PREV, which move the index past what
 * they read and give a negative code point for an ill-formed sequence. What that negative value
 * means is decided per function: is_valid_utf8 refuses, to_valid_utf8 substitutes, and the
 * counting and cutting functions keep the bytes and count one character. The functions share no
 * state. Indexes are int32_t, so a text's size must fit in 31 bits.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/byte_search.h"

namespace elvast {

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (true) {
    // Every stored text is read through here, and most of it is ASCII:
    // runs of it are skipped sixteen bytes at a time.
    i = static_cast<int32_t>(find_non_ascii(text.data(), text.data() + i, text.data() + length) - text.data());
    // The scan stops at the end when no byte outside ASCII is left, so an empty text is valid at
    // once. For "aé" i goes to 1, U8_NEXT moves it to 3, and the next scan ends here.
    if (i == length) return true;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
}

std::string to_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT has already passed the whole ill-formed run, so the cut sequence E2 82 gives one
    // replacement, not two.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::size_t count = 0;
  for (int32_t i = 0; i < length; ++count) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
  }
  return count;
}

std::string trim_unicode(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  // Stopping at begin keeps the two scans from crossing: a text of blanks alone leaves begin at
  // the end and gives an empty string.
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string squash_text(std::string_view text, std::size_t max_chars) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string squashed;
  std::size_t chars = 0;
  bool pending_blank = false;
  int32_t i = 0;
  squashed.reserve(std::min(text.size(), max_chars));
  while (i < length && chars < max_chars) {
    int32_t start = i;
    UChar32 c;
    // ASCII, most of any text, needs no decoding: its white space is the
    // tab to the carriage return, and the space.
    if (bytes[i] < 0x80) {
      c = bytes[i++];
    } else {
      U8_NEXT(bytes, i, length, c);
    }
    const bool blank = c < 0x80 ? c == ' ' || (c >= '\t' && c <= '\r') : c >= 0 && u_isUWhiteSpace(c);
    // An invalid byte is kept as it stands and counts as one character.
    if (blank) {
      // A blank is only remembered here and written once another word follows, so white space at
      // the text's two ends never reaches the result.
      pending_blank = !squashed.empty();
      continue;
    }
    if (pending_blank) {
      squashed.push_back(' ');
      pending_blank = false;
      // The joining blank counts too: with max_chars 2, "a b" ends as "a ".
      if (++chars == max_chars) break;
    }
    squashed.append(text.substr(start, i - start));
    ++chars;
  }
  return squashed;
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
  // Every character, even a broken one, takes at least one byte.
  if (text.size() <= max_chars) return std::string(text);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  for (std::size_t chars = 0; i < length && chars < max_chars; ++chars) {
    // A run of eight ASCII bytes is eight characters.
    if (max_chars - chars >= 8 && length - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i, sizeof word);
      // No high bit set means eight ASCII bytes; the mask is the same for each byte, so byte order
      // does not matter.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        // The loop header adds the eighth.
        chars += 7;
        continue;
      }
    }
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
  }
  return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

bool has_control_character(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // The sign test is needed because the negative value of an ill-formed byte would also be below
    // 0x20.
    if (c >= 0 && (c < 0x20 || (c >= 0x7f && c <= 0x9f))) return true;
  }
  return false;
}

std::string lower_case(std::string_view text) {
  // Checked first because fromUTF8 would turn ill-formed bytes into U+FFFD instead of keeping
  // them.
  if (!is_valid_utf8(text)) return std::string(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace elvast
