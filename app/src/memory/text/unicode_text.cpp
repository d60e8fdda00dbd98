/*
 * Lowercases UTF-8 text through ICU and looks for control bytes. When ICU reports a failure,
 * lowercasing hands back the text unchanged.
 */
#include "memory/text/unicode_text.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace elvast::memory {

std::string lowercase_unicode(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The deleter closes the case map on every return path.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  const auto length = static_cast<int32_t>(text.size());
  // Full mappings can grow a text; three times its size always suffices.
  std::string out(text.size() * 3 + 4, '\0');
  const int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                               text.data(), length, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Cuts the oversized buffer to the bytes written.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool has_control_below_space(std::string_view text) {
  // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20 without the
  // cast.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace elvast::memory
