/*
 * Turns manifest text into a checked Manifest, or into the sentence of the first check that
 * failed. The JSON is read first, strictly by its set of keys; then the format, the extension
 * name, the id and finally the files are judged in that order. The code that uses the manifest
 * joins its id and file paths to folders without testing them again, so both must pass here.
 */
#include "games/extension/extension_manifest.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/json_fields.h"
#include "core/try.h"

namespace elvast::extension {
namespace {

std::expected<FileEntry, JsonError> read_file_entry(const Json& value) {
  const JsonFields fields = TRY(JsonFields::of(value));
  // A key outside this list is refused, so a new field needs a change here as well as in
  // FileEntry.
  TRY(fields.only({"path", "size", "sha256"}));
  FileEntry entry;
  entry.path = TRY(fields.required<std::string>("path"));
  entry.size = TRY(fields.required<std::uint64_t>("size"));
  entry.sha256 = TRY(fields.required<std::string>("sha256"));
  return entry;
}

std::expected<Manifest, JsonError> read_manifest(const JsonFields& fields) {
  TRY(fields.only({"format", "extension", "id", "engine", "contract", "files"}));
  Manifest manifest;
  manifest.format = TRY(fields.required<std::uint32_t>("format"));
  manifest.extension = TRY(fields.required<std::string>("extension"));
  manifest.id = TRY(fields.required<std::string>("id"));
  manifest.engine = TRY(fields.required<std::string>("engine"));
  manifest.contract = TRY(fields.required<std::uint32_t>("contract"));
  // Entries keep the order of the text. Manifest equality compares the lists in order, so the same
  // files in another order make a different manifest.
  for (const Json& entry : TRY(fields.required<Json::array_t>("files"))) manifest.files.push_back(TRY(read_file_entry(entry)));
  return manifest;
}

// An id of dots alone would name the extension folder itself or its parent
// as the installed folder, which removal would then delete.
bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > 40 || id.find_first_not_of('.') == std::string_view::npos) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

bool is_allowed_path(std::string_view path) {
  // Looking for ".." anywhere refuses `packs/../x` and also a plain name such as `a..b`. The
  // characters allowed below leave out the backslash and the colon, so no Windows separator or
  // drive letter passes.
  if (path.empty() || path.starts_with('/') || path.find("..") != std::string_view::npos) return false;
  return std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' ||
           c == '_';
  });
}

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool lists(const Manifest& manifest, std::string_view path) {
  // Whole paths are compared, case included: `bin/elvast-player.pck` does not stand for
  // `elvast-player.pck`.
  return std::any_of(manifest.files.begin(), manifest.files.end(), [&](const FileEntry& f) { return f.path == path; });
}

std::expected<void, std::string> check_files(const Manifest& manifest) {
  if (manifest.files.empty() || manifest.files.size() > kMaxExtensionFiles) {
    return std::unexpected("The extension lists no files, or too many.");
  }
  for (const FileEntry& file : manifest.files) {
    // The path is judged before size and digest, and one file completely before the next, so the
    // message names the first faulty entry.
    if (!is_allowed_path(file.path)) {
      return std::unexpected(fmt::format("The extension lists a file at an address it may not use ({}).", file.path));
    }
    if (file.size == 0 || file.size > kMaxExtensionFileBytes || !is_hex_digest(file.sha256)) {
      return std::unexpected(fmt::format("The extension's record of {} is not valid.", file.path));
    }
  }
  if (!lists(manifest, "elvast-player.exe")) return std::unexpected("The extension does not include elvast-player.exe.");
  if (!lists(manifest, "elvast-player.pck")) return std::unexpected("The extension does not include elvast-player.pck.");
  return {};
}

}  // namespace

std::expected<Manifest, std::string> parse_extension_manifest(std::string_view text) {
  auto manifest = read_json_record<Manifest>(text, read_manifest);
  if (!manifest) return std::unexpected(fmt::format("The extension manifest is not understood ({}).", manifest.error().message));
  // Tested only after the whole text was read, so a manifest with unknown keys is reported as not
  // understood, whatever its format number.
  if (manifest->format != 1) {
    return std::unexpected(fmt::format("The extension manifest format {} is not supported.", manifest->format));
  }
  if (manifest->extension != "games") {
    return std::unexpected(fmt::format("\u201c{}\u201d is not the Games extension.", manifest->extension));
  }
  if (!is_valid_id(manifest->id)) return std::unexpected("The extension id is not valid.");
  if (auto checked = check_files(*manifest); !checked) return std::unexpected(checked.error());
  return std::move(*manifest);
}

std::uint64_t manifest_bytes(const Manifest& manifest) {
  std::uint64_t total = 0;
  // A parsed manifest has at most 32 files of at most 2^30 bytes, so the sum is at most 2^35 and
  // cannot overflow.
  for (const auto& file : manifest.files) total += file.size;
  return total;
}

}  // namespace elvast::extension
