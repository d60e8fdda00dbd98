#include "corvana/git/git_paths.h"

#include <optional>

namespace elvast::corvana {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// NTFS drops trailing dots and spaces from a name, and "name:stream" opens a
// stream of the file "name".
bool ntfs_ends_name(std::string_view rest) {
  for (char c : rest) {
    if (c == ':') return true;
    if (c != '.' && c != ' ') return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The short name NTFS makes up when the usual one is taken: up to six
// characters of `stem`, "~", then a number, eight characters in all.
bool ntfs_hashed_short_name(std::string_view name, std::string_view stem) {
  if (name.size() < 8) return false;
  std::size_t i = 0;
  while (i < 6 && name[i] != '~') {
    if (ascii_lower(name[i]) != stem[i]) return false;
    ++i;
  }
  if (name[i] != '~' || name[i + 1] < '1' || name[i + 1] > '9') return false;
  for (i += 2; i < 8; ++i) {
    if (!is_digit(name[i])) return false;
  }
  return ntfs_ends_name(name.substr(8));
}

// `name` (a piece between separators) is `stem` to NTFS, whatever the case.
bool ntfs_stem(std::string_view name, std::string_view stem) {
  return starts_with_ignoring_case(name, stem) && ntfs_ends_name(name.substr(stem.size()));
}

// The next code point of UTF-8 text, or none when the text is ill-formed there.
std::optional<char32_t> next_code_point(std::string_view& text) {
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || text.size() < length) return std::nullopt;
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  text.remove_prefix(length);
  return value;
}

// Code points HFS+ leaves out when it compares names.
bool hfs_ignores(char32_t c) {
  return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x206A && c <= 0x206F) ||
         c == 0xFEFF;
}

// `part` is `dotted` (lower case ASCII) to HFS+. Git reads ill-formed UTF-8
// as the end of the name.
bool hfs_names(std::string_view part, std::string_view dotted) {
  std::size_t matched = 0;
  while (!part.empty()) {
    auto c = next_code_point(part);
    if (!c) break;
    if (hfs_ignores(*c)) continue;
    if (matched == dotted.size() || *c > 0x7F || ascii_lower(static_cast<char>(*c)) != dotted[matched]) return false;
    ++matched;
  }
  return matched == dotted.size();
}

// NTFS also takes a backslash for a separator: each piece between them is a
// name of its own there.
template <class Test>
bool any_ntfs_piece(std::string_view part, Test test) {
  while (true) {
    const auto backslash = part.find('\\');
    if (test(part.substr(0, backslash))) return true;
    if (backslash == std::string_view::npos) return false;
    part.remove_prefix(backslash + 1);
  }
}

bool ntfs_names_gitmodules(std::string_view piece) {
  for (std::string_view stem : {".gitmodules", "gitmod~1", "gitmod~2", "gitmod~3", "gitmod~4"}) {
    if (ntfs_stem(piece, stem)) return true;
  }
  return ntfs_hashed_short_name(piece, "gi7eba");
}

bool names_gitmodules(std::string_view part) {
  return hfs_names(part, ".gitmodules") || any_ntfs_piece(part, ntfs_names_gitmodules);
}

}  // namespace

bool names_git_folder(std::string_view part) {
  return hfs_names(part, ".git") ||
         any_ntfs_piece(part, [](std::string_view piece) { return ntfs_stem(piece, ".git") || ntfs_stem(piece, "git~1"); });
}

bool git_refuses_path(std::string_view path, bool is_link) {
  while (true) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || names_git_folder(part)) return true;
    if (is_link && names_gitmodules(part)) return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace elvast::corvana
