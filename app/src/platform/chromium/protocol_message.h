#pragma once
// Reading the browser's protocol messages. The browser writes a request's
// body into its message twice, as text and as base64 bytes; a body whose
// bytes are not text (any image or PDF of some size) puts lone UTF-16
// surrogate escapes or ill-formed UTF-8 into the text copy, which no strict
// JSON reader takes. Such texts are read with U+FFFD in place of what is not
// Unicode, so the message (and its exact base64 copy) still arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "shell/window_shell.h"

namespace elvast::chromium {

// The message as JSON, or why it cannot be read even so.
shell::Result<Json> parse_protocol_message(std::string_view text);

// What can still be told of a message that cannot be read, so that whoever
// waits for it hears of it: the command it answers, or the event's method,
// the request it paused and its session.
struct UnreadableMessage {
  std::optional<std::int64_t> id;
  std::string method;
  std::string request_id;
  std::string session_id;
};
UnreadableMessage describe_unreadable(std::string_view text);

}  // namespace elvast::chromium
