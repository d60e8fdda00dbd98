#include "platform/chromium/protocol_message.h"

#include <charconv>

#include "core/text.h"

namespace elvast::chromium {
namespace {

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
  if (error != std::errc() || end != text.data() + at + 4) return std::nullopt;
  return value;
}

bool high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with each `\uXXXX` escape of a surrogate that has no partner
// written as `\uFFFD`; pairs and every other escape stay as they are.
std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\' || at + 1 >= text.size()) {
      out.push_back(text[at++]);
      continue;
    }
    auto unit = text[at + 1] == 'u' ? hex4(text, at + 2) : std::nullopt;
    if (!unit || (!high_surrogate(*unit) && !low_surrogate(*unit))) {
      out.append(text.substr(at, 2));  // an escape is never split, so `\\u` stays a backslash and a letter
      at += 2;
      continue;
    }
    if (high_surrogate(*unit) && text.substr(at + 6, 2) == "\\u") {
      if (auto next = hex4(text, at + 8); next && low_surrogate(*next)) {
        out.append(text.substr(at, 12));
        at += 12;
        continue;
      }
    }
    out.append("\\uFFFD");
    at += 6;
  }
  return out;
}

// The quoted text that follows `"key":` at its first (or last) place, or "".
std::string quoted_after(std::string_view text, std::string_view key, bool last) {
  const std::string marker = "\"" + std::string(key) + "\":\"";
  auto at = last ? text.rfind(marker) : text.find(marker);
  if (at == std::string_view::npos) return {};
  at += marker.size();
  auto end = text.find('"', at);
  return end == std::string_view::npos ? std::string() : std::string(text.substr(at, end - at));
}

}  // namespace

shell::Result<Json> parse_protocol_message(std::string_view text) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) message = Json::parse(replace_lone_surrogate_escapes(to_valid_utf8(text)), nullptr, false);
  if (!message.is_object()) return std::unexpected("The browser sent a message that is not a JSON object.");
  return message;
}

// The browser writes a reply's id first and an event's session last, each
// at the top of the message; a request's id comes first in its parameters.
UnreadableMessage describe_unreadable(std::string_view text) {
  UnreadableMessage described;
  constexpr std::string_view kIdStart = "{\"id\":";
  if (text.starts_with(kIdStart)) {
    std::int64_t id = 0;
    auto digits = text.substr(kIdStart.size());
    if (std::from_chars(digits.data(), digits.data() + digits.size(), id).ec == std::errc()) described.id = id;
  }
  described.method = quoted_after(text, "method", false);
  described.request_id = quoted_after(text, "requestId", false);
  described.session_id = quoted_after(text, "sessionId", true);
  return described;
}

}  // namespace elvast::chromium
