#pragma once
// Holds one pack, read once as a stream, against its signed manifest and the
// player: exact size, SHA-256, the Godot pack header and the engine version
// the header names. Every chunk may be copied to a destination as it is read,
// so a received pack is checked while it arrives.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/byte_source.h"
#include "games/pack/pack_manifest.h"
#include "games/pack/rejection.h"

namespace elvast {

inline constexpr std::size_t kPackChunkBytes = 65536;

// Writes one whole chunk, or gives the system's text of why it could not.
using ChunkWriter = std::function<std::expected<void, std::string>(std::string_view chunk)>;

// Stops at the first failure. Never more than `size` bytes reach the
// destination; the caller owns source and destination (and flushes it).
std::expected<void, Rejection> check_pack(const pack::Manifest& manifest, const PackTarget& target, ByteSource& source,
                                          const ChunkWriter& destination = {});

}  // namespace elvast
