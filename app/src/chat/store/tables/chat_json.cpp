/*
 * Parses stored JSON text and gives back the caller's fallback when that fails.
 */
#include "chat/store/tables/chat_json.h"

#include "core/json_reader.h"

namespace elvast::chat {

Json parse_json_or(std::string_view text, Json fallback) {
  auto value = read_json(text);
  if (!value) return fallback;
  return std::move(*value);
}

}  // namespace elvast::chat
