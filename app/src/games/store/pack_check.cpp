/*
 * Reads a pack once, chunk by chunk, and accepts it only when size, digest, header and engine all
 * match. In check_pack each chunk is counted first, then lends its bytes to the header, then is
 * hashed and last handed to the destination. What can only be judged at the end of the stream goes
 * to check_whole. A failed read or write is `unavailable`, wrong bytes are a corrupt pack, and
 * another engine is `incompatible`.
 */
#include "games/store/pack_check.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/hex.h"
#include "core/sha256.h"

namespace elvast {
namespace {

constexpr std::size_t kHeaderBytes = 20;

// Goes from the highest byte down, so 04 00 00 00 gives 4. The cast keeps a byte of 0x80 or more
// from being sign-extended over the others. The caller must make sure that at + 3 lies inside
// `bytes`.
std::uint32_t little_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

Rejection unavailable(std::string detail) { return Rejection{RejectionKind::unavailable, std::move(detail)}; }

// The end-of-stream checks: size, digest, then the header, then its engine.
std::expected<void, Rejection> check_whole(const pack::Manifest& manifest, const PackTarget& target, std::uint64_t count,
                                           const std::string& digest, std::string_view header) {
  // Only a short stream can fail here: check_pack has already refused a longer one.
  if (count != manifest.size) return std::unexpected(corrupt_pack(fmt::format("{} bytes instead of {}", count, manifest.size)));
  if (hex_text(digest) != manifest.sha256) return std::unexpected(corrupt_pack("contents do not match the signed digest"));
  // The length test also keeps the reads at offsets 8 and 12 inside the header.
  if (header.size() < kHeaderBytes || !header.starts_with("GDPC")) return std::unexpected(corrupt_pack("not a Godot pack"));
  const std::uint32_t major = little_endian_u32(header, 8);
  const std::uint32_t minor = little_endian_u32(header, 12);
  // Compared as whole text, so 4.70 does not pass for 4.7.
  if (fmt::format("{}.{}", major, minor) != target.engine) {
    return std::unexpected(Rejection{RejectionKind::incompatible,
                                     fmt::format("packed by engine {}.{}, this player runs {}", major, minor, target.engine)});
  }
  return {};
}

}  // namespace

std::expected<void, Rejection> check_pack(const pack::Manifest& manifest, const PackTarget& target, ByteSource& source,
                                          const ChunkWriter& destination) {
  Sha256Stream digest;
  std::uint64_t count = 0;
  std::string header;
  std::vector<char> buffer(kPackChunkBytes, 0);
  for (;;) {
    auto read = source.read(buffer);
    if (!read) return std::unexpected(unavailable(fmt::format("The download was interrupted ({}).", read.error())));
    if (*read == 0) break;
    count += *read;
    // Cut off at the first chunk that crosses the size: nothing of it is
    // hashed or written.
    if (count > manifest.size) {
      return std::unexpected(corrupt_pack(fmt::format("larger than the {} bytes it was signed for", manifest.size)));
    }
    const std::string_view chunk(buffer.data(), *read);
    // A read may give fewer than 20 bytes, so the header can take several chunks to fill.
    if (header.size() < kHeaderBytes) header.append(chunk.substr(0, kHeaderBytes - header.size()));
    digest.update(chunk);
    if (destination) {
      if (auto written = destination(chunk); !written) {
        return std::unexpected(unavailable(fmt::format("Could not write to this computer's disk ({}).", written.error())));
      }
    }
  }
  return check_whole(manifest, target, count, digest.finish(), header);
}

}  // namespace elvast
