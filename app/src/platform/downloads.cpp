#include "platform/downloads.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/percent_encoding.h"
#include "core/text.h"
#include "platform/user_folders.h"

namespace elvast {
namespace {

// Room for " (9999)" and a temporary file's prefix under the usual 255-byte
// limit of a file name.
constexpr std::size_t kMaxNameBytes = 200;
// A longer "extension" is more likely a sentence with a dot in it.
constexpr std::size_t kMaxExtensionBytes = 32;
constexpr int kMaxNumberedNames = 9999;

// The code point starting at `at` of valid UTF-8, and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t point = lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {point, length};
}

// Characters no file name should carry: controls, and the marks that turn
// text around, with which a name ending "fdp.exe" can show as ending "exe.pdf".
bool is_dropped(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x200E || point == 0x200F ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF;
}

bool is_edge_junk(char c) { return c == '.' || c == ' '; }

std::string trimmed(std::string name) {
  for (;;) {
    std::string before = name;
    name = trim_unicode(name);
    std::size_t first = 0;
    while (first < name.size() && is_edge_junk(name[first])) ++first;
    std::size_t last = name.size();
    while (last > first && is_edge_junk(name[last - 1])) --last;
    name = name.substr(first, last - first);
    if (name == before) return name;
  }
}

// The longest start of valid UTF-8 `text` of at most `bytes` bytes that ends
// at a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Where the extension of a plain name starts (its dot), or the name's size
// when it has none; "a.tar.gz" keeps ".tar.gz" together.
std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name.size();
  constexpr std::array kTarred{".gz", ".bz2", ".xz", ".zst", ".lz", ".lzma", ".z"};
  const auto tail = ascii_lower(name.substr(dot));
  const auto inner = name.substr(0, dot).rfind('.');
  if (inner != std::string_view::npos && inner != 0 && ascii_lower(name.substr(inner, dot - inner)) == ".tar" &&
      std::ranges::find(kTarred, tail) != kTarred.end()) {
    return inner;
  }
  return dot;
}

bool is_free(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found;
}

// One parameter of a header value read from `at`: its lower-case name and
// its value, unquoted. `at` ends past the parameter's ";" (or at the end).
std::pair<std::string, std::string> next_parameter(std::string_view value, std::size_t& at) {
  while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == ';')) ++at;
  const auto name_end = value.find_first_of("=;", at);
  std::string name = ascii_lower(trim_unicode(value.substr(at, name_end - at)));
  at = name_end == std::string_view::npos ? value.size() : name_end;
  if (at >= value.size() || value[at] == ';') return {name, ""};
  ++at;  // past "="
  while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
  std::string text;
  if (at < value.size() && value[at] == '"') {
    for (++at; at < value.size() && value[at] != '"'; ++at) {
      if (value[at] == '\\' && at + 1 < value.size()) ++at;
      text += value[at];
    }
    at = value.find(';', at);
    at = at == std::string_view::npos ? value.size() : at + 1;
    return {name, text};
  }
  const auto end = value.find(';', at);
  text = trim_unicode(value.substr(at, end - at));
  at = end == std::string_view::npos ? value.size() : end + 1;
  return {name, text};
}

// The text of an extended parameter value ("UTF-8'<language>'<percent-encoded>"),
// when it is UTF-8.
std::optional<std::string> extended_value(std::string_view value) {
  const auto charset_end = value.find('\'');
  if (charset_end == std::string_view::npos || ascii_lower(value.substr(0, charset_end)) != "utf-8") return std::nullopt;
  const auto language_end = value.find('\'', charset_end + 1);
  if (language_end == std::string_view::npos) return std::nullopt;
  return percent_decode(value.substr(language_end + 1));
}

}  // namespace

std::string plain_download_name(std::string_view suggested) {
  const std::string valid = to_valid_utf8(suggested);
  std::string_view last = valid;
  if (const auto separator = last.find_last_of("/\\"); separator != std::string_view::npos) {
    last.remove_prefix(separator + 1);
  }
  std::string kept;
  for (std::size_t at = 0; at < last.size();) {
    const auto [point, length] = code_point_at(last, at);
    if (!is_dropped(point)) kept.append(last.substr(at, length));
    at += length;
  }
  std::string name = trimmed(std::move(kept));
  if (name.size() > kMaxNameBytes) {
    const auto dot = extension_start(name);
    // A copy: `name` is replaced below, and a view would read its freed bytes.
    const std::string extension = name.substr(dot);
    if (extension.size() <= kMaxExtensionBytes) {
      name = trimmed(std::string(cut_at_boundary(std::string_view(name).substr(0, dot), kMaxNameBytes - extension.size())));
      name += extension;
    } else {
      name = trimmed(std::string(cut_at_boundary(name, kMaxNameBytes)));
    }
  }
  return name.empty() ? std::string(kUnnamedDownload) : name;
}

std::filesystem::path unused_download_path(const std::filesystem::path& folder, std::string_view name) {
  auto path = folder / std::string(name);
  if (is_free(path)) return path;
  const auto dot = extension_start(name);
  const auto stem = name.substr(0, dot);
  const auto extension = name.substr(dot);
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    path = folder / fmt::format("{} ({}){}", stem, number, extension);
    if (is_free(path)) return path;
  }
  return path;
}

std::optional<std::string> attachment_file_name(std::string_view content_disposition) {
  const auto type_end = content_disposition.find(';');
  if (ascii_lower(trim_unicode(content_disposition.substr(0, type_end))) != "attachment") return std::nullopt;
  std::optional<std::string> plain;
  std::optional<std::string> extended;
  for (std::size_t at = type_end == std::string_view::npos ? content_disposition.size() : type_end + 1;
       at < content_disposition.size();) {
    auto [name, value] = next_parameter(content_disposition, at);
    if (name == "filename*" && !extended) extended = extended_value(value);
    if (name == "filename" && !plain) plain = std::move(value);
  }
  if (extended && !extended->empty()) return *extended;
  return plain.value_or("");
}

std::optional<std::string> offered_download_name(const HttpResponse& answer, std::string_view url) {
  if (answer.status < 200 || answer.status > 299) return std::nullopt;
  auto name = attachment_file_name(answer.header("Content-Disposition"));
  if (!name || !name->empty()) return name;
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  return percent_decode(path.substr(path.rfind('/') + 1));
}

std::expected<void, std::string> make_download_folder(const std::filesystem::path& folder) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return std::unexpected(fmt::format("The folder {} could not be made ({}).", folder.string(), made.message()));
  return {};
}

namespace {

// Puts a file in `folder` under the first unused form of the cleaned
// `suggested` name. `put` answers true once the file stands at the path it
// is given, false when another program took that name meanwhile (the next
// free one is tried), or why it failed.
std::expected<std::filesystem::path, std::string> place_download(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<std::expected<bool, IoError>(const std::filesystem::path&)>& put) {
  if (auto made = make_download_folder(folder); !made) return std::unexpected(made.error());
  const std::string name = plain_download_name(suggested);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto target = unused_download_path(folder, name);
    auto placed = put(target);
    if (!placed) {
      return std::unexpected(fmt::format("It could not be written to {} ({}).", folder.string(), placed.error().message));
    }
    if (*placed) return target;
  }
  return std::unexpected(fmt::format("No free name for it was found in {}.", folder.string()));
}

SavedDownload saved_in_download_folder(std::string_view offered_name,
                                       const std::function<std::expected<std::filesystem::path, std::string>(
                                           const std::filesystem::path&)>& place) {
  auto folder = download_folder();
  auto saved = folder ? place(*folder) : std::unexpected(folder.error());
  if (!saved) return {plain_download_name(offered_name), {}, saved.error()};
  return {saved->filename().string(), *saved, std::nullopt};
}

}  // namespace

std::expected<std::filesystem::path, std::string> save_download(const std::filesystem::path& folder,
                                                                std::string_view suggested, std::string_view bytes) {
  return place_download(folder, suggested, [&](const std::filesystem::path& target) { return create_file_atomically(target, bytes); });
}

std::expected<std::filesystem::path, std::string> move_download(const std::filesystem::path& folder,
                                                                std::string_view suggested,
                                                                const std::filesystem::path& finished) {
  return place_download(folder, suggested, [&](const std::filesystem::path& target) -> std::expected<bool, IoError> {
    auto renamed = rename_without_replacing(finished, target);
    if (renamed) return true;
    if (renamed.error().code == EEXIST) return false;
    if (renamed.error().code != EXDEV) return std::unexpected(std::move(renamed).error());
    // The folder is on another file system: the bytes are written there anew.
    auto bytes = read_file_bytes(finished);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    auto created = create_file_atomically(target, *bytes);
    std::error_code ignored;
    if (created && *created) std::filesystem::remove(finished, ignored);
    return created;
  });
}

SavedDownload save_in_download_folder(std::string_view offered_name, std::string_view bytes) {
  return saved_in_download_folder(offered_name,
                                  [&](const std::filesystem::path& folder) { return save_download(folder, offered_name, bytes); });
}

SavedDownload move_into_download_folder(std::string_view offered_name, const std::filesystem::path& finished) {
  return saved_in_download_folder(
      offered_name, [&](const std::filesystem::path& folder) { return move_download(folder, offered_name, finished); });
}

}  // namespace elvast
