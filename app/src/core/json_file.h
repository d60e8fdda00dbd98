#pragma once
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

}  // namespace elvast
