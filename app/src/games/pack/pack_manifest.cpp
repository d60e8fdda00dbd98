/*
 * Turns the signed bytes of an envelope into a manifest and decides whether this player can take
 * the pack it describes. Reading and judging are separate steps: `read_signed_manifest` verifies
 * and parses, and a caller must then pass the result to `check_manifest` with its own target.
 * Failures of form and of fit both come out as `incompatible`, while a signature failure keeps the
 * rejection that `verify_envelope` gave.
 */
#include "games/pack/pack_manifest.h"

#include <limits>

#include <fmt/format.h>

#include "core/json_fields.h"
#include "core/try.h"

namespace elvast {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as c3 a9,
// counts once. It does not check that the text is well-formed.
std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char byte : utf8) count += (byte & 0xc0) != 0x80;
  return count;
}

// Upper-case digits are refused, so a digest has just one accepted spelling.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Rejection incompatible(std::string detail) { return Rejection{RejectionKind::incompatible, std::move(detail)}; }

}  // namespace

std::expected<pack::Manifest, JsonError> read_pack_manifest(std::string_view bytes) {
  return read_json_record<pack::Manifest>(bytes, [](const JsonFields& fields) -> std::expected<pack::Manifest, JsonError> {
    TRY(fields.only({"format", "game", "version", "label", "engine", "contract", "file", "size", "sha256"}));
    pack::Manifest manifest;
    manifest.format = TRY(fields.required<std::uint32_t>("format"));
    manifest.game = TRY(fields.required<std::string>("game"));
    manifest.version = TRY(fields.required<std::uint64_t>("version"));
    manifest.label = TRY(fields.required<std::string>("label"));
    manifest.engine = TRY(fields.required<std::string>("engine"));
    manifest.contract = TRY(fields.required<std::uint32_t>("contract"));
    manifest.file = TRY(fields.required<std::string>("file"));
    manifest.size = TRY(fields.required<std::uint64_t>("size"));
    manifest.sha256 = TRY(fields.required<std::string>("sha256"));
    return manifest;
  });
}

std::expected<pack::Manifest, Rejection> read_signed_manifest(std::span<const TrustedKey> keys, const Envelope& envelope) {
  // Verification comes before parsing, so the manifest reader sees only bytes that a trusted key
  // has signed.
  const std::string bytes = TRY(verify_envelope(keys, envelope));
  auto manifest = read_pack_manifest(bytes);
  if (!manifest) return std::unexpected(incompatible(fmt::format("manifest not understood ({})", manifest.error().message)));
  return std::move(*manifest);
}

std::expected<void, Rejection> check_manifest(const pack::Manifest& manifest, const PackTarget& target) {
  // The order decides which reason is reported: a manifest of format 2 for another game is refused
  // for its format.
  if (manifest.format != 1) return std::unexpected(incompatible(fmt::format("manifest format {}", manifest.format)));
  if (manifest.game != target.game) return std::unexpected(incompatible(fmt::format("it is for the game {}", manifest.game)));
  if (manifest.engine != target.engine) {
    return std::unexpected(
        incompatible(fmt::format("made for engine {}, this player runs {}", manifest.engine, target.engine)));
  }
  if (manifest.contract != target.contract) {
    return std::unexpected(
        incompatible(fmt::format("launch contract {}, this player speaks {}", manifest.contract, target.contract)));
  }
  // The label limit is in characters, not bytes: 80 times "é" is 160 bytes and passes. An empty
  // label passes too.
  if (manifest.version == 0 || scalar_count(manifest.label) > kMaxLabelChars) {
    return std::unexpected(incompatible("version or label out of range"));
  }
  // Sizes from 1 to 536870912 bytes pass, both ends included.
  if (!is_pack_file_name(manifest.file) || manifest.size == 0 || manifest.size > kMaxPackBytes) {
    return std::unexpected(incompatible("file name or size out of range"));
  }
  if (!is_lower_hex_digest(manifest.sha256)) return std::unexpected(incompatible("digest is not SHA-256"));
  return {};
}

bool is_pack_file_name(std::string_view name) {
  // ".pck" alone has the length and the ending but fails on its leading dot, so the shortest
  // accepted name has five bytes, such as "a.pck".
  if (name.size() < 4 || name.size() > 64 || !name.ends_with(".pck") || name.starts_with('.')) return false;
  // The set has no slash or backslash, so an accepted name cannot lead into another folder.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace elvast
