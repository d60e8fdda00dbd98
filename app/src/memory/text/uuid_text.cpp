/*
 * Accepts a text by length and position alone, so version and variant digits go unexamined and
 * capital hex letters are refused.
 */
#include "memory/text/uuid_text.h"

namespace elvast::memory {

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace elvast::memory
