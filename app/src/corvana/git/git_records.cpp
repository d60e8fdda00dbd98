/*
 * Turns git's text output into records by cutting string views at separators, and copies the
 * pieces into strings only once a record is known to be usable. Input that does not fit yields no
 * value or is skipped, never an error. The line, word and NUL splitters return views into the
 * caller's text, which must outlive them.
 */
#include "corvana/git/git_records.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/text.h"

namespace elvast::corvana {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The pieces of the text between runs of white space; no empty pieces.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Keeps empty pieces, unlike split_words, so a field's position stays fixed even when an earlier
// field is empty. Empty text gives one empty piece.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// The mode matters only for blobs, where 120000 marks a symbolic link; an executable file is still
// "file".
std::string kind_of(std::string_view mode, std::string_view type) {
  if (type == "commit") return "submodule";
  if (type == "tree") return "folder";
  if (type == "blob") return mode == "120000" ? "link" : "file";
  return "other";
}

}  // namespace

bool is_object_id(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_git_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 passes because the limit is that same number, while digit 6
    // lowers the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<TreeEntry> parse_tree_entry(std::string_view record, std::string_view folder) {
  if (record.empty()) return std::nullopt;
  const auto tab = record.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  // Only the text before the first tab is split into words, so a name keeps its own spaces and
  // tabs.
  const auto words = split_words(record.substr(0, tab));
  if (words.size() < 2) return std::nullopt;
  TreeEntry entry;
  entry.name = std::string(record.substr(tab + 1));
  entry.kind = kind_of(words[0], words[1]);
  if (words.size() >= 3) entry.id = std::string(words[2]);
  // The "-" that stands for a folder or submodule size becomes 0, as does a number too large for
  // 64 bits, so 0 does not prove an empty file.
  if (words.size() >= 4) entry.size = parse_git_count(words[3]).value_or(0);
  entry.path = folder.empty() ? entry.name : std::string(folder) + "/" + entry.name;
  return entry;
}

std::optional<CommitSummary> CommitLineCursor::parse_commit_line() {
  while (!rest_.empty()) {
    const auto end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    // Moves past the line before judging it, so a skipped line is not read again and the loop
    // ends.
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const auto fields = split_at(line, '\x1f');
    // A fifth field, the subject, may be absent; anything after a fifth is dropped.
    if (fields.size() < 4) continue;
    CommitSummary commit;
    commit.id = std::string(fields[0]);
    for (auto parent : split_words(fields[1])) commit.parents.emplace_back(parent);
    commit.author = std::string(fields[2]);
    commit.date = std::string(fields[3]);
    if (fields.size() >= 5) commit.subject = std::string(fields[4]);
    return commit;
  }
  return std::nullopt;
}

bool is_binary_content(std::string_view bytes) {
  const std::size_t head = std::min<std::size_t>(bytes.size(), 8000);
  if (std::memchr(bytes.data(), '\0', head) != nullptr) return true;
  return !is_valid_utf8(bytes);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : split_at(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  // A final line feed ends the last line rather than starting another: "a\n" gives one line,
  // "a\n\n" gives two. Empty text still gives one empty line.
  if (!lines.empty() && lines.back().empty() && text.ends_with('\n')) lines.pop_back();
  return lines;
}

std::vector<std::string_view> nul_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const auto end = text.find('\0');
    if (end != 0) pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

}  // namespace elvast::corvana
