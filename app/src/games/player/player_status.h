#pragma once
// The player reports through one file, `status.json`, which it rewrites while
// it runs; the program only reads it. A torn or missing file reads as no
// status for that moment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast {

// The pack the running player says it has loaded.
struct PackStatus {
  std::uint64_t version = 0;
  std::string label;
};

struct Status {
  std::uint32_t contract = 0;
  std::string state;  // "ready" and "exited" are acted on; anything else is neither
  PackStatus pack;
  std::string engine;
  std::string display;
  std::string renderer;
  std::string adapter;  // empty when absent
  std::array<double, 3> position{};
  std::uint64_t frames = 0;
  std::optional<bool> saved;  // absent or null: not said
  std::optional<std::string> save_error;
};

// Reads the text; none when it is not one JSON value that fits `Status`
// (unknown keys ignored, a key twice refused).
std::optional<Status> read_player_status_text(std::string_view text);
std::optional<Status> read_player_status(const std::filesystem::path& path);

// Every field, keys in byte order; coordinates always with a fraction or an
// exponent (3 is written 3.0).
Json player_status_json(const Status& status);

// Whether `save.json` in the save folder holds the position the player
// reported on its way out; the reason is a lower-case fragment that goes into
// "The room closed, but <reason>. …".
std::optional<std::string> check_saved_position(const Status& status, const std::filesystem::path& save_folder);

}  // namespace elvast
