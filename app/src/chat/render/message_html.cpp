#include "chat/render/message_html.h"

#include <optional>
#include <vector>

namespace elvast::chat {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_start(std::string_view line) {
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  return line;
}

bool is_blank(std::string_view line) { return trim_start(line).empty(); }

bool is_fence(std::string_view line) { return trim_start(line).starts_with("```"); }

// The lines of the body; "\r\n" is one break and a final break makes no
// empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Text between two backticks becomes a code span; a lone backtick stays text.
void render_inline_code(std::string& html, std::string_view line) {
  while (true) {
    auto open = line.find('`');
    if (open == std::string_view::npos) {
      html += escape_html(line);
      return;
    }
    auto close = line.find('`', open + 1);
    if (close == std::string_view::npos) {
      html += escape_html(line);
      return;
    }
    html += escape_html(line.substr(0, open));
    html += "<code>";
    html += escape_html(line.substr(open + 1, close - open - 1));
    html += "</code>";
    line.remove_prefix(close + 1);
  }
}

void flush_paragraph(std::string& html, std::vector<std::string_view>& paragraph) {
  if (paragraph.empty()) return;
  html += "<p>";
  for (std::size_t i = 0; i < paragraph.size(); ++i) {
    if (i > 0) html += "<br>";
    render_inline_code(html, paragraph[i]);
  }
  html += "</p>\n";
  paragraph.clear();
}

void write_code_block(std::string& html, const std::vector<std::string_view>& block) {
  std::string code;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (i > 0) code += '\n';
    code += block[i];
  }
  html += "<pre><code>" + escape_html(code) + "</code></pre>\n";
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string render_message_html(std::string_view body) {
  std::string html;
  std::vector<std::string_view> paragraph;
  std::optional<std::vector<std::string_view>> code;
  for (auto line : split_lines(body)) {
    if (code) {
      if (is_fence(line)) {
        write_code_block(html, *code);
        code.reset();
      } else {
        code->push_back(line);
      }
    } else if (is_fence(line)) {
      flush_paragraph(html, paragraph);
      code.emplace();
    } else if (is_blank(line)) {
      flush_paragraph(html, paragraph);
    } else {
      paragraph.push_back(line);
    }
  }
  // An unclosed fence still shows its code as one whole block.
  if (code) write_code_block(html, *code);
  flush_paragraph(html, paragraph);
  return html;
}

}  // namespace elvast::chat
