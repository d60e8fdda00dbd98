#pragma once
// A file entering Memory: its bytes checked, hashed, written into the files
// folder and recorded as a ready memory_blobs row.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::size_t kMaxUploadBytes = 33'554'432;
inline constexpr std::size_t kMaxUploadNameChars = 255;

// The declared type in lower case when it is a plain "type/subtype" of
// header-safe characters (1 to 64 each), else "application/octet-stream".
std::string upload_content_type(std::string_view declared);

// Stores the bytes as a new file of the account and answers its blob JSON.
// 400 for no bytes, a bad name or a sent SHA-256 (any case) that differs;
// 413 past 32 MiB; 503 when the file cannot be written. Nothing is written
// before every check has passed, and the row is added only once the file is
// in place.
std::expected<Json, ApiError> store_uploaded_file(MemoryStore& store, std::string_view bytes,
                                                  std::string_view file_name, std::string_view declared_type,
                                                  const std::optional<std::string>& sent_sha256);

}  // namespace elvast::memory
