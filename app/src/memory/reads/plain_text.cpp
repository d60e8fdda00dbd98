/*
 * Renders a record tree as Markdown-like lines. record_plain_text writes the root,
 * render_children_lines walks the nested blocks and render_block_lines formats a single node; the
 * lines are collected in one vector and joined at the end. A root that is itself a block skips the
 * title and the other record parts. Lookups go through small helpers that turn missing or mistyped
 * values into empty text or a fallback.
 */
#include "memory/reads/plain_text.h"

#include <fmt/format.h>

#include "core/text.h"
#include "memory/schema/record_type.h"
#include "memory/store/record_snapshot.h"

namespace elvast::memory {
namespace {

// The fallback is static, so the returned reference stays valid when the value is no string.
const std::string& text_of(const Json& value) {
  static const std::string kNone;
  return value.is_string() ? value.get_ref<const std::string&>() : kNone;
}

const std::string& field(const Json& node, const char* key) { return text_of(key_or_null(node, key)); }

const Json& data_field(const Json& node, const char* key) { return key_or_null(key_or_null(node, "data"), key); }

// Returns at least one piece: empty text gives one empty piece, and "q\n" gives "q" and an empty
// one.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

// The JSON library keeps parsed non-negative numbers as unsigned but C++ int values as signed,
// hence the two branches. Negative numbers, fractions and other types give the fallback.
std::int64_t non_negative_whole(const Json& value, std::int64_t fallback) {
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  return fallback;
}

// Units are decimal: 2,500,000 bytes give "2.5 MB", and 0 gives "0.0 KB".
std::string file_size(std::int64_t bytes) {
  if (bytes < 1'000'000) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1e3);
  if (bytes < 1'000'000'000) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
  return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9);
}

std::string joined(const std::vector<std::string>& lines) {
  std::size_t size = lines.size();
  for (const auto& line : lines) size += line.size();
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    // Compares addresses, not contents, because a later line may hold the same text as the first.
    if (&line != &lines.front()) text += '\n';
    text += line;
  }
  return text;
}

// Runs of more than two line feeds shortened to two. Most texts have none,
// and are handed back as they are.
std::string collapse_blank_lines(std::string text) {
  if (text.find("\n\n\n") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t feeds = 0;
  for (char c : text) {
    // Counts the line feeds in a row: in "a\n\n\n\nb" the third and fourth are dropped, leaving
    // "a\n\nb".
    feeds = c == '\n' ? feeds + 1 : 0;
    if (feeds <= 2) out += c;
  }
  return out;
}

std::vector<std::string> quoted_lines(const std::string& text, const std::string& indent) {
  std::vector<std::string> lines;
  for (const auto& piece : split_lines(text)) lines.push_back(indent + "> " + piece);
  return lines;
}

}  // namespace

std::vector<std::string> render_block_lines(const Json& node, const std::string& indent, std::int64_t number) {
  const std::string& type = field(node, "type");
  const std::string& body = field(node, "body");
  if (type == "heading") {
    // One "#" more than the level, since a single "#" marks the record's title: level 1 gives
    // "##", and so does a missing level.
    return {indent + std::string(static_cast<std::size_t>(non_negative_whole(data_field(node, "level"), 1) + 1), '#') +
            " " + body};
  }
  if (type == "bullet") return {indent + "- " + body};
  if (type == "numbered") return {fmt::format("{}{}. {}", indent, number, body)};
  // Only the boolean true ticks the box; the string "true" leaves it open.
  if (type == "checklist") return {indent + "- [" + (data_field(node, "checked") == Json(true) ? "x" : " ") + "] " + body};
  if (type == "quote") return quoted_lines(body, indent);
  if (type == "code") {
    std::vector<std::string> lines = {indent + "```" + text_of(data_field(node, "language"))};
    // Each code line gets the indent too, so a nested code block stays aligned with its fences.
    for (const auto& piece : split_lines(body)) lines.push_back(indent + piece);
    lines.push_back(indent + "```");
    return lines;
  }
  if (type == "divider") return {indent + "---"};
  if (type == "embed") {
    // An embed that carries its text is quoted line by line; otherwise only its target id is
    // shown.
    const Json embedded = key_or_null(key_or_null(node, "embedded"), "text");
    if (embedded.is_string()) return quoted_lines(embedded.get<std::string>(), indent);
    return {indent + "> ((" + text_of(data_field(node, "target")) + "))"};
  }
  if (type == "query") {
    const Json results = key_or_null(node, "results");
    const Json entries = results.is_array() ? results : Json::array();
    std::vector<std::string> lines = {fmt::format("{}Query: {} records", indent, entries.size())};
    for (const auto& entry : entries) lines.push_back(indent + "- [[" + field(entry, "title") + "]]");
    return lines;
  }
  if (type == "paragraph") return {indent + body};
  // Other types, such as a page or file among the children, become one link line, with the mime
  // type when there is one.
  std::string line = indent + "[[" + field(node, "title") + "]]";
  const Json mime = key_or_null(key_or_null(node, "blob"), "mime");
  if (mime.is_string()) line += " (" + mime.get<std::string>() + ")";
  return {line};
}

void render_children_lines(const Json* children, std::size_t depth, std::vector<std::string>& lines) {
  if (!children || !children->is_array()) return;
  std::int64_t counter = 0;
  const std::string indent(depth * 2, ' ');
  for (const auto& child : *children) {
    // "one", "two", a divider, "again" give 1, 2, 0, 1. The counter is local to the call, so a
    // nested list starts at 1.
    counter = field(child, "type") == "numbered" ? counter + 1 : 0;
    for (auto& line : render_block_lines(child, indent, counter)) lines.push_back(std::move(line));
    // Descends through blocks only; a child page stays a single link line and its content is not
    // pulled in.
    if (is_block_type(field(child, "type")) && child.is_object() && child.contains("children")) {
      render_children_lines(&child["children"], depth + 1, lines);
    }
  }
}

std::string record_plain_text(const Json& tree) {
  const std::string& type = field(tree, "type");
  const Json* children = tree.is_object() && tree.contains("children") ? &tree["children"] : nullptr;
  std::vector<std::string> lines;
  if (is_block_type(type)) {
    lines = render_block_lines(tree, "", 1);
    // Depth 1 indents the children by two spaces under the root block, whose own line has no
    // indent.
    render_children_lines(children, 1, lines);
    return trim_unicode(joined(lines));
  }
  // Each part ends with an empty line as a separator; surplus ones are removed at the end.
  lines = {"# " + field(tree, "title"), ""};
  if (type == "link" && data_field(tree, "url").is_string()) {
    lines.push_back("<" + data_field(tree, "url").get<std::string>() + ">");
    lines.emplace_back();
  }
  if (const Json blob = key_or_null(tree, "blob"); blob.is_object()) {
    lines.push_back(fmt::format("[{}: {} \u00b7 {} \u00b7 {}]", type, field(blob, "fileName"), field(blob, "mime"),
                                file_size(non_negative_whole(key_or_null(blob, "bytes"), 0))));
    lines.emplace_back();
  }
  if (const std::string& body = field(tree, "body"); !body.empty()) {
    lines.push_back(body);
    lines.emplace_back();
  }
  render_children_lines(children, 0, lines);
  // Shortens blank runs over the joined text, so those inside bodies and code blocks shrink as
  // well. A block root returns above without this step.
  return trim_unicode(collapse_blank_lines(joined(lines)));
}

}  // namespace elvast::memory
