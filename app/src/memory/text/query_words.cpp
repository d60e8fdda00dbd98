/*
 * Splits UTF-8 text into words in one pass over its code points, copying out each run of word
 * characters once a separator or the end closes it.
 */
#include "memory/text/query_words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace elvast::memory {
namespace {

bool is_word_char(UChar32 c) {
  if (c == '_') return true;
  // U8_NEXT gives a negative value for ill-formed bytes, so these separate words.
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

std::vector<std::string> query_words(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::vector<std::string> words;
  int32_t word_start = -1;
  for (int32_t i = 0; i < length;) {
    // U8_NEXT moves i past the character, so its start is kept for cutting words.
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (is_word_char(c)) {
      if (word_start < 0) word_start = at;
      continue;
    }
    if (word_start >= 0) words.emplace_back(text.substr(word_start, at - word_start));
    word_start = -1;
  }
  if (word_start >= 0) words.emplace_back(text.substr(word_start));
  return words;
}

}  // namespace elvast::memory
