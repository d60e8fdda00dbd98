#pragma once
// Files inside a running sandbox over its channel: list a folder, read a
// chunk, write a small file, make a folder, remove and move. Each checks the
// channel, sends one request and answers a JSON object. Paths are relative
// to the sandbox's home folder; the empty path is the home folder.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/runtime/sandbox_channel.h"

namespace elvast::devices {

inline constexpr std::uint64_t kSandboxListLimit = 500;
inline constexpr std::uint64_t kSandboxReadLimit = 65'536;
inline constexpr std::size_t kSandboxWriteLimit = 131'072;

std::expected<Json, ApiError> sandbox_list_dir(SandboxChannel& channel, std::string_view path, std::uint64_t offset,
                                               std::uint64_t limit);
std::expected<Json, ApiError> sandbox_read_file(SandboxChannel& channel, std::string_view path, std::uint64_t offset,
                                                std::uint64_t length);
std::expected<Json, ApiError> sandbox_write_file(SandboxChannel& channel, std::string_view path, std::string_view data);
std::expected<Json, ApiError> sandbox_mkdir(SandboxChannel& channel, std::string_view path);
std::expected<Json, ApiError> sandbox_remove(SandboxChannel& channel, std::string_view path);
std::expected<Json, ApiError> sandbox_move(SandboxChannel& channel, std::string_view from, std::string_view to);

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ"; anything unreadable is 0.
std::string unix_seconds_text(std::string_view seconds);

// A reply field as an unsigned number, with an optional "+".
std::optional<std::uint64_t> reply_number(std::string_view field);

}  // namespace elvast::devices
