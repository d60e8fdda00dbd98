/*
 * Checks and cleans the project fields of a request, giving back either an owned value or a 400
 * error. Each parser takes a pointer to a JSON value and treats a null pointer like a JSON null.
 * The result file goes through the general path check first and then through the extension lookup,
 * so it must pass both. Nothing here keeps state or touches the disk.
 */
#include "corvana/fields/project_fields.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.h"
#include "corvana/git/git_paths.h"

namespace elvast::corvana {
namespace {

constexpr std::string_view kBadPath = "Use a relative path inside the project.";
constexpr std::string_view kBadKind = "Choose a project type: software, manuscript, film, artwork, game or other.";
constexpr std::string_view kEntryNotText = "Name the result file as a relative path of up to 200 characters.";
constexpr std::string_view kEntryNotInside =
    "Name the result file as a relative path inside the project, such as docs/index.html.";
constexpr std::string_view kEntryKindUnknown =
    "A result file is a page (.html), a text (.md, .txt), an image (.png, .jpg) or a film (.mp4).";
constexpr std::string_view kBadLabel = "Use a version label such as 0.1 or 0.1.1.";

// The list in kBadKind repeats these names for the reader, so a new kind has to be added in both
// places.
constexpr std::array<std::string_view, 6> kKinds = {"software", "manuscript", "film", "artwork", "game", "other"};

// Works on single bytes and changes only A to Z, so the bytes of a multi-byte UTF-8 character pass
// through unchanged whatever the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many bytes from b as a holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_forbidden_part(std::string_view part) {
  return part.empty() || part == "." || part == ".." || equals_ignoring_ascii_case(part, ".git");
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string_view> entry_kind_for_path(std::string_view path) {
  const auto dot = path.rfind('.');
  // The last dot of the whole path counts, even one in a folder name: "a.b/readme" gives
  // "b/readme", which matches no kind.
  std::string extension(dot == std::string_view::npos ? path : path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
  if (extension == "html" || extension == "htm") return "preview";
  if (extension == "md" || extension == "txt") return "document";
  if (extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "mp4") return "media";
  return std::nullopt;
}

std::expected<std::string, ApiError> check_relative_path(std::string_view path) {
  if (path.empty()) return std::string();
  if (path.size() > 1024 || path.front() == '/') return std::unexpected(api_error(400, kBadPath));
  std::string_view rest = path;
  bool names_git_folder_elsewhere = false;
  // Takes one part per turn. "a/" leaves an empty rest after its slash, and that empty part is
  // refused on the next turn, so a trailing slash never passes.
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (is_forbidden_part(part)) return std::unexpected(api_error(400, kBadPath));
    // Only remembered here, because a later forbidden part still wins: "git~1/../x" gets the
    // general sentence, not the one about git's folder.
    names_git_folder_elsewhere = names_git_folder_elsewhere || names_git_folder(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Checked before the characters, so that ".git::$INDEX_ALLOCATION" is
  // told as the name it is.
  if (names_git_folder_elsewhere) {
    // The path is quoted back as it came, so ill-formed bytes are replaced to keep the message
    // valid UTF-8.
    return std::unexpected(api_error(
        400, fmt::format("Git cannot store {}: on some computers that name is git's own folder. Choose another name.",
                         to_valid_utf8(path))));
  }
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos ||
      has_control_character(path)) {
    return std::unexpected(api_error(400, kBadPath));
  }
  return std::string(path);
}

std::expected<std::string, ApiError> parse_project_kind(const Json* value) {
  if (value == nullptr || value->is_null()) return std::string("software");
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // The comparison is exact, with no trimming or case folding: "film" passes, "Film" and "" are
    // refused.
    if (std::find(kKinds.begin(), kKinds.end(), text) != kKinds.end()) return text;
  }
  return std::unexpected(api_error(400, kBadKind));
}

std::expected<std::optional<std::string>, ApiError> parse_project_entry(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(api_error(400, kEntryNotText));
  const auto& text = value->get_ref<const std::string&>();
  // Only a truly empty text means none. A text of blanks goes on, becomes empty by trimming and is
  // refused below.
  if (text.empty()) return std::nullopt;
  std::string cleaned = trim_unicode(text);
  // A view into cleaned, which must stay alive and unchanged until the copy is returned.
  std::string_view rest = cleaned;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  // The empty case needs its own test because check_relative_path accepts "" as the project's top.
  // The limit counts bytes after cleaning, and whatever the path check objected to, the answer is
  // the one sentence about result files.
  if (rest.empty() || rest.size() > 200 || !check_relative_path(rest)) {
    return std::unexpected(api_error(400, kEntryNotInside));
  }
  if (!entry_kind_for_path(rest)) return std::unexpected(api_error(400, kEntryKindUnknown));
  return std::string(rest);
}

std::expected<std::optional<std::string>, ApiError> parse_version_label(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(api_error(400, kBadLabel));
  const std::string label = trim_unicode(value->get_ref<const std::string&>());
  if (label.empty()) return std::nullopt;
  // The empty label has already returned, so front() has a character to read. "1.0b2" passes;
  // "v1.2" fails on its first character and "1.0-beta" on the hyphen.
  const bool well_formed = label.size() <= 32 && is_ascii_digit(label.front()) &&
                           std::all_of(label.begin(), label.end(),
                                       [](char c) { return is_ascii_digit(c) || is_ascii_letter(c) || c == '.'; });
  if (!well_formed) return std::unexpected(api_error(400, kBadLabel));
  return label;
}

}  // namespace elvast::corvana
