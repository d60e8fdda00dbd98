#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/io_error.h"
#include "core/json.h"

namespace elvast {

// The whole file read as one JSON value (strictly: duplicate keys, a
// byte-order mark or trailing text make it invalid). A missing, unreadable
// or invalid file gives none.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// The whole file's bytes, or the system's error.
std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path);

// As read_file_bytes, for a file a person named: opened without waiting, and
// read only when it is a regular file of at most `limit` bytes. A FIFO or a
// device named like a text file would otherwise hold the reading thread
// until a writer came, and a huge file would be read whole. Anything else
// fails with code EINVAL ("it is not a regular file") or EFBIG.
std::expected<std::string, IoError> read_regular_file_bytes(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace elvast
