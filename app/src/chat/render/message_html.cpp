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

// Appends the text with "&", "<", ">", '"' and "'" as their entities, copying
// the runs between them whole.
void append_escaped(std::string& html, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: continue;
    }
    html.append(text.substr(run, i - run));
    html.append(entity);
    run = i + 1;
  }
  html.append(text.substr(run));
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
  html += "<pre><code>";
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (i > 0) html += '\n';
    append_escaped(html, block[i]);
  }
  html += "</code></pre>\n";
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  append_escaped(escaped, text);
  return escaped;
}

std::string render_message_html(std::string_view body) {
  std::string html;
  // The markup of a plain paragraph, and room for a few entities.
  html.reserve(body.size() + body.size() / 8 + 16);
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
