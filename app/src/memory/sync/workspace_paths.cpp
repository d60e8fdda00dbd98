/*
 * Builds record paths for the workspace, encoding each id byte by byte so that it stays a single
 * segment.
 */
#include "memory/sync/workspace_paths.h"

#include <fmt/format.h>

namespace elvast::memory {

std::string percent_encode_query_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and would not format as two hex
    // digits.
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (kept) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string workspace_record_path(std::string_view id, std::string_view rest) {
  return fmt::format("records/{}{}", percent_encode_query_value(id), rest);
}

}  // namespace elvast::memory
