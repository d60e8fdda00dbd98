#pragma once
// The store's own records of git's machine-oriented output: entries of a
// tree listing, commits of a history and files changed between two
// revisions, with the readers of that output and the text-or-binary test of
// file content. The readers never fail: what they cannot read is passed over.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvast::corvana {

struct TreeEntry {
  std::string name;
  std::string path;  // "<folder>/<name>", or the name at the top
  std::string id;    // empty when the record carries only mode and type
  std::string kind;  // "file", "link", "folder", "submodule" or "other"
  std::uint64_t size = 0;

  bool operator==(const TreeEntry&) const = default;
};

struct CommitSummary {
  std::string id;
  std::vector<std::string> parents;  // none for a root commit
  std::string author;
  std::string date;  // strict ISO 8601, as git prints it
  std::string subject;

  bool operator==(const CommitSummary&) const = default;
};

struct ChangedFile {
  std::optional<std::uint64_t> additions;  // none for binary files
  std::optional<std::uint64_t> deletions;
  std::string path;
  std::string status;  // "added", "removed", "retyped" or "changed"

  bool operator==(const ChangedFile&) const = default;
};

// True for exactly 40 characters of 0-9 and a-f: an object id as git writes it.
bool is_object_id(std::string_view text);

// An optional "+" and then only decimal digits, within 64 bits.
std::optional<std::uint64_t> parse_git_count(std::string_view text);

// One record of "ls-tree -l -z" (records already split at NUL) of `folder`.
std::optional<TreeEntry> parse_tree_entry(std::string_view record, std::string_view folder);

// Walks the lines of rev-list output in the format
// "%H%x1f%P%x1f%an%x1f%aI%x1f%s"; lines that hold no record are passed over.
class CommitLineCursor {
 public:
  explicit CommitLineCursor(std::string_view output) : rest_(output) {}
  // The next commit, or none at the end.
  std::optional<CommitSummary> parse_commit_line();

 private:
  std::string_view rest_;
};

// True when a NUL byte lies among the first 8000 bytes, or the whole content
// is not valid UTF-8.
bool is_binary_content(std::string_view bytes);

// Lines of a text split at line feeds, a carriage return before each dropped.
std::vector<std::string_view> split_lines(std::string_view text);

// The pieces of git's NUL-separated output, empty ones passed over.
std::vector<std::string_view> nul_pieces(std::string_view text);

}  // namespace elvast::corvana
