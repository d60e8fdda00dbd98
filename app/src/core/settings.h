#pragma once
// settings.json in the data folder: the first start, the start count, the
// versions that ran, and the person's Games and shade choices. Read and
// counted once per start of the windowed process, then kept by the
// application behind its settings lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/timestamp.h"

namespace elvast {

struct Settings {
  std::uint64_t first_run = 0;  // Unix seconds of the record's creation
  std::uint64_t launches = 0;
  std::string version;
  std::optional<std::string> updated_from;
  std::optional<bool> games_enabled;
  std::optional<std::string> shade;  // any stored text is kept; only set_shade checks names
  std::filesystem::path path;        // where the record lives; never written into the file
  // The file is there but could not be read: this run works on a fresh
  // record and never writes it over the person's shade and Games choice.
  bool unreadable = false;

  bool operator==(const Settings&) const = default;
};

// Reads, repairs and counts the record at <data folder>/settings.json, saves
// it and returns it. A missing or invalid file starts a fresh record; a failed
// save is ignored (the count is then not kept). A file that cannot be read
// for another reason is left as it is for the whole run. Never fails.
Settings load_settings(const std::filesystem::path& data_folder, std::string_view version,
                       std::int64_t now_ms = system_now_ms());

// Writes the record to its path through an atomic replace, creating the
// folder; the error is "settings.json: <system error text>". An unreadable
// record is never written.
std::expected<void, std::string> save_settings(const Settings& settings);

// Stores one of forest, slate, berry or sand and saves; any other name is
// refused and nothing changes. The shade stays set in memory when saving fails.
std::expected<void, std::string> set_shade(Settings& settings, std::string_view name);

// Stores the Games choice and saves; a failed save is dropped.
void set_games_enabled(Settings& settings, bool enabled);

// The six keys as a JSON value (nulls included).
Json settings_to_json(const Settings& settings);

// The strict reader of the file's text (the path is left empty).
std::expected<Settings, JsonError> read_settings(std::string_view text);
// The file form: the six keys in declared order, two-space indentation, no final newline.
std::string settings_file_text(const Settings& settings);

}  // namespace elvast
