#include "chat/render/message_html.h"

#include "core/byte_search.h"

namespace elvast::chat {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_start(std::string_view line) {
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  return line;
}

bool is_blank(std::string_view line) { return trim_start(line).empty(); }

bool is_fence(std::string_view line) { return trim_start(line).starts_with("```"); }

// Appends the text with "&", "<", ">", '"' and "'" as their entities, copying
// the runs between them whole.
void append_escaped(std::string& html, std::string_view text) {
  while (true) {
    const std::size_t at = find_special_byte<ControlBytes::no, '&', '<', '>', '"', '\''>(text);
    html.append(text.substr(0, at));
    if (at == text.size()) return;
    switch (text[at]) {
      case '&': html.append("&amp;"); break;
      case '<': html.append("&lt;"); break;
      case '>': html.append("&gt;"); break;
      case '"': html.append("&quot;"); break;
      default: html.append("&#39;"); break;
    }
    text.remove_prefix(at + 1);
  }
}

// Text between two backticks becomes a code span; a lone backtick stays text.
void render_inline_code(std::string& html, std::string_view line) {
  while (true) {
    auto open = line.find('`');
    auto close = open == std::string_view::npos ? open : line.find('`', open + 1);
    if (close == std::string_view::npos) {
      append_escaped(html, line);
      return;
    }
    append_escaped(html, line.substr(0, open));
    html += "<code>";
    append_escaped(html, line.substr(open + 1, close - open - 1));
    html += "</code>";
    line.remove_prefix(close + 1);
  }
}

// Writes the body's blocks as its lines come, without holding them: a
// paragraph's lines joined by <br>, a fence's lines joined by line feeds.
class BlockWriter {
 public:
  explicit BlockWriter(std::string& html) : html_(html) {}

  void line(std::string_view line) {
    if (in_code_) {
      if (is_fence(line)) return end_code();
      if (code_lines_++ > 0) html_ += '\n';
      append_escaped(html_, line);
    } else if (is_fence(line)) {
      end_paragraph();
      html_ += "<pre><code>";
      in_code_ = true;
      code_lines_ = 0;
    } else if (is_blank(line)) {
      end_paragraph();
    } else {
      html_ += in_paragraph_ ? "<br>" : "<p>";
      in_paragraph_ = true;
      render_inline_code(html_, line);
    }
  }

  // An unclosed fence still shows its code as one whole block.
  void finish() {
    if (in_code_) end_code();
    end_paragraph();
  }

 private:
  void end_paragraph() {
    if (in_paragraph_) html_ += "</p>\n";
    in_paragraph_ = false;
  }
  void end_code() {
    html_ += "</code></pre>\n";
    in_code_ = false;
  }

  std::string& html_;
  bool in_paragraph_ = false;
  bool in_code_ = false;
  std::size_t code_lines_ = 0;
};

}  // namespace

std::string escape_html(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  append_escaped(escaped, text);
  return escaped;
}

std::string render_message_html(std::string_view body) {
  std::string html;
  append_message_html(html, body);
  return html;
}

void append_message_html(std::string& html, std::string_view body) {
  // The markup of a plain paragraph, and room for a few entities.
  html.reserve(html.size() + body.size() + body.size() / 8 + 16);
  BlockWriter blocks(html);
  // "\r\n" is one break, and a final break makes no empty last line.
  while (!body.empty()) {
    const auto end = body.find('\n');
    auto line = body.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    blocks.line(line);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  blocks.finish();
}

}  // namespace elvast::chat
