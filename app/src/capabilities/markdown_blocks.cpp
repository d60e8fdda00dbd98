/*
 * Turns Markdown text into a list of JSON blocks in one pass over its lines. Each line is tried in
 * a fixed order: code fence, blank, heading, divider, list item, quote, and otherwise paragraph.
 * The reader keeps the finished blocks, the chain of list items that can still take children, and
 * the paragraph or quote that the next line may continue. Inline markup is left as it stands in
 * the body.
 */
#include "capabilities/markdown_blocks.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <string>

#include "core/text.h"

namespace elvast::capabilities {

namespace {

// Items nest at most this deep; a deeper one starts again at the top.
constexpr std::size_t kMaxListDepth = 8;
// Counted in code points, not bytes.
constexpr std::size_t kMaxLanguageChars = 30;

// Makes "\r\n" and a lone "\r" both one "\n", so "a\r\nb\rc" becomes "a\nb\nc" and later steps
// split on one character only.
std::string normalise_line_ends(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      result += text[i];
      continue;
    }
    result += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return result;
}

// Gives at least one line: empty text is one empty line, and "a\n" is "a" followed by an empty
// one. The views point into the given text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The code point at `offset` and the offset after it; an ill-formed byte
// reads as a negative code point and is one byte long.
std::pair<UChar32, std::size_t> code_point_at(std::string_view text, std::size_t offset) {
  UChar32 c = 0;
  int32_t i = static_cast<int32_t>(offset);
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  return {c, static_cast<std::size_t>(i)};
}

// An ill-formed byte has a negative code point and so counts as no space, which keeps it in the
// text.
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

std::string_view skip_leading_space(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    auto [c, next] = code_point_at(text, offset);
    if (!is_space(c)) break;
    offset = next;
  }
  return text.substr(offset);
}

std::string without_space(std::string_view text) {
  std::string result;
  for (std::size_t offset = 0; offset < text.size();) {
    auto [c, next] = code_point_at(text, offset);
    if (!is_space(c)) result.append(text.substr(offset, next - offset));
    offset = next;
  }
  return result;
}

// Drops unwanted characters instead of stopping at the first, so "c++ {17}" gives "c++17".
std::string fence_language(std::string_view info) {
  std::string language;
  std::size_t kept = 0;
  for (std::size_t offset = 0; offset < info.size() && kept < kMaxLanguageChars;) {
    auto [c, next] = code_point_at(info, offset);
    const bool letter_or_digit =
        c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                   u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
    if (letter_or_digit || c == '+' || c == '-') {
      language.append(info.substr(offset, next - offset));
      ++kept;
    }
    offset = next;
  }
  return language;
}

// Three or more of one mark, spaces ignored: "- - -" and "***" pass, "--" and "*-*" do not.
// read_line has to ask this before list_item, which would take "- - -" for a bullet.
bool is_divider(std::string_view trimmed) {
  const std::string bare = without_space(trimmed);
  if (bare.size() < 3) return false;
  return bare.find_first_not_of(bare[0]) == std::string::npos && (bare[0] == '-' || bare[0] == '*' || bare[0] == '_');
}

// The heading's level (number of "#") when the line starts with 1 to 6 of
// them and a space.
std::optional<std::size_t> heading_marks(std::string_view line) {
  // "## a" gives 2; "#tag", seven marks and a line of marks alone give none. The line comes
  // untrimmed, so an indented "# a" is no heading.
  const std::size_t marks = line.find_first_not_of('#');
  if (marks == 0 || marks == std::string_view::npos || marks > 6 || line[marks] != ' ') return std::nullopt;
  return marks;
}

// Indentation counts a space as 1 and a tab as 2; place_item compares it to find the parent.
struct ListItem {
  std::size_t indentation = 0;
  Json block;
};

std::optional<ListItem> list_item(std::string_view line) {
  std::size_t indentation = 0;
  for (char c : line) {
    if (c == ' ') {
      indentation += 1;
    } else if (c == '\t') {
      indentation += 2;
    } else {
      break;
    }
  }
  std::string_view rest = skip_leading_space(line);
  std::string type;
  std::size_t marker = 0;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+')) {
    type = "bullet";
    marker = 1;
  } else {
    // For "12. milk" there are 2 digits and the marker is 3 long, so the space is expected at
    // index 3. The number itself is not kept in the block.
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || (rest[digits] != '.' && rest[digits] != ')')) {
      return std::nullopt;
    }
    type = "numbered";
    marker = digits + 1;
  }
  // Without a space after the marker, "-5" or "1.5" stays ordinary text.
  if (rest.size() <= marker || rest[marker] != ' ') return std::nullopt;
  std::string_view text = skip_leading_space(rest.substr(marker));
  // The box needs a space after it: "- [x] done" is a checked item with the body "done", while "-
  // [x]" stays a bullet. Numbered items with a box become checklist items too.
  if (text.size() >= 4 && (text.starts_with("[ ] ") || text.starts_with("[x] ") || text.starts_with("[X] "))) {
    return ListItem{indentation, Json{{"type", "checklist"},
                                      {"body", text.substr(4)},
                                      {"data", {{"checked", text[1] != ' '}}}}};
  }
  return ListItem{indentation, Json{{"type", type}, {"body", text}}};
}

class BlockReader {
 public:
  std::vector<Json> take() { return std::move(blocks_); }

  // read_line returns the last line it used, and the loop's increment moves past it, which is how
  // a code block skips its own lines.
  void read(const std::vector<std::string_view>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) i = read_line(lines, i);
  }

 private:
  using Path = std::vector<std::size_t>;
  // Holds an index rather than a pointer because blocks_ may move its elements as it grows.
  struct Open {
    std::string type;  // "paragraph" or "quote"
    std::size_t index = 0;
  };

  // Reads the line at `i` (and a code block's lines after it); gives the
  // index of the last line used.
  std::size_t read_line(const std::vector<std::string_view>& lines, std::size_t i) {
    const std::string_view line = lines[i];
    const std::string trimmed = trim_unicode(line);
    if (trimmed.starts_with("```")) return read_code(lines, i, trimmed);
    // A blank line ends the open paragraph or quote but leaves the list stack alone, so items
    // separated by blank lines still nest.
    if (trimmed.empty()) {
      open_.reset();
      return i;
    }
    if (auto marks = heading_marks(line)) {
      // Levels stop at 3, so "##### a" is stored as level 3.
      add_top({{"type", "heading"},
               {"body", trim_unicode(line.substr(*marks))},
               {"data", {{"level", std::min<std::size_t>(*marks, 3)}}}});
      return i;
    }
    if (is_divider(trimmed)) {
      add_top({{"type", "divider"}});
      return i;
    }
    if (auto item = list_item(line)) {
      place_item(std::move(*item));
      return i;
    }
    if (trimmed.starts_with(">")) {
      std::string_view quote = std::string_view(trimmed).substr(1);
      if (quote.starts_with(' ')) quote.remove_prefix(1);
      continue_or_open("quote", quote);
      return i;
    }
    continue_or_open("paragraph", line);
    return i;
  }

  std::size_t read_code(const std::vector<std::string_view>& lines, std::size_t i, std::string_view trimmed) {
    const std::string language = fence_language(trim_unicode(trimmed.substr(3)));
    std::string code;
    std::size_t j = i + 1;
    // Only a line that is exactly three backticks after trimming closes the block; without one,
    // the rest of the text becomes code. Lines are added untrimmed, which keeps their indentation.
    for (; j < lines.size() && trim_unicode(lines[j]) != "```"; ++j) {
      if (j > i + 1) code += '\n';
      code.append(lines[j]);
    }
    Json block{{"type", "code"}, {"body", code}};
    if (!language.empty()) block["data"] = {{"language", language}};
    add_top(std::move(block));
    return j;  // the closing line, or past the end
  }

  // A heading, divider or code block: at the top, ending any list and the open block.
  void add_top(Json block) {
    blocks_.push_back(std::move(block));
    stack_.clear();
    open_.reset();
  }

  // A line of the same type joins the open block, so two "> " lines make one quote. Otherwise a
  // new block begins at the top and ends any list, so a plain line after an item is a paragraph of
  // its own.
  void continue_or_open(std::string_view type, std::string_view text) {
    if (open_ && open_->type == type) {
      append_body_line(blocks_[open_->index], text);
      return;
    }
    blocks_.push_back({{"type", type}, {"body", text}});
    stack_.clear();
    open_ = Open{std::string(type), blocks_.size() - 1};
  }

  // Items indented at least as far as the new one are dropped from the stack first, leaving its
  // parent on top. Indentations 0, 2, 2, 0 give an item with two children, then a new top item:
  // the second 2 removes the first 2 and becomes its sibling.
  void place_item(ListItem item) {
    while (!stack_.empty() && stack_.back().first >= item.indentation) stack_.pop_back();
    Path path;
    if (!stack_.empty() && stack_.size() < kMaxListDepth) {
      path = stack_.back().second;
      // This reference is used up before blocks_ can grow again, which could invalidate it.
      Json& parent = block_at(path);
      if (!parent.contains("children") || parent["children"].is_null()) parent["children"] = Json::array();
      parent["children"].push_back(std::move(item.block));
      path.push_back(parent["children"].size() - 1);
    } else {
      blocks_.push_back(std::move(item.block));
      path.push_back(blocks_.size() - 1);
    }
    stack_.emplace_back(item.indentation, std::move(path));
    open_.reset();
  }

  // The first number indexes blocks_ and each later one a "children" array: {2, 0, 1} is the
  // second child of the first child of the third block. Every ancestor on the path must already
  // have that child.
  Json& block_at(const Path& path) {
    Json* block = &blocks_[path.front()];
    for (std::size_t k = 1; k < path.size(); ++k) block = &(*block)["children"][path[k]];
    return *block;
  }

  std::vector<Json> blocks_;
  std::vector<std::pair<std::size_t, Path>> stack_;  // (indentation, path) of the open list items
  std::optional<Open> open_;
};

}  // namespace

std::vector<Json> markdown_blocks(std::string_view text) {
  // Needs a name of its own: the lines are views into it and must stay valid until read returns.
  const std::string normalised = normalise_line_ends(text);
  BlockReader reader;
  reader.read(split_lines(normalised));
  return reader.take();
}

// A missing or non-text body counts as empty, and the line break is added regardless, so appending
// "x" to such a block gives "\nx".
void append_body_line(Json& block, std::string_view line) {
  std::string body;
  if (auto found = block.find("body"); found != block.end() && found->is_string()) body = found->get<std::string>();
  body += '\n';
  body.append(line);
  block["body"] = std::move(body);
}

}  // namespace elvast::capabilities
