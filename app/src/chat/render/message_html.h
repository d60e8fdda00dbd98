#pragma once
// A message body is plain text; the Chat page shows it as a small, closed set
// of HTML: paragraphs, line breaks, fenced code blocks and inline code spans.
// Everything else (links, emphasis, headings) is escaped and shown as written,
// so a body can never inject markup into the page.
#include <string>
#include <string_view>

namespace elvast::chat {

// "&", "<", ">", '"' and "'" as their entities; every other character as is.
std::string escape_html(std::string_view text);

// The body's HTML: only <p>, <br>, <code>, <pre><code> and escaped text, with
// a line feed after each block. An empty body gives the empty text.
std::string render_message_html(std::string_view body);
// The same appended to `html`, for a caller that reuses one buffer.
void append_message_html(std::string& html, std::string_view body);

}  // namespace elvast::chat
