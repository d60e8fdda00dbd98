/*
 * Keeps the settings record in step with its file. load_settings starts from a fresh record,
 * replaces it with the stored one if that parses, notes a version change, counts the start and
 * saves. The setters change the record in memory first and then go through save_settings, which is
 * the one place that writes the file and which refuses when the file could not be read at load.
 */
#include "core/settings.h"

#include <array>
#include <cerrno>

#include "core/atomic_file.h"
#include "core/json_fields.h"
#include "core/json_file.h"
#include "core/json_writer.h"
#include "core/try.h"

namespace elvast {
namespace {

// The refusal sentence in set_shade spells out the same names, so a change here needs one there.
constexpr std::array<std::string_view, 4> kShades{"forest", "slate", "berry", "sand"};

template <class T>
Json null_or(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Settings fresh_settings(std::string_view version, std::int64_t now_ms) {
  Settings settings;
  // Milliseconds become whole seconds, 1741338302041 giving 1741338302. A clock at or before 1970
  // gives 0, as a negative value would wrap to a huge unsigned one.
  settings.first_run = now_ms > 0 ? static_cast<std::uint64_t>(now_ms / 1000) : 0;
  settings.version = version;
  return settings;
}

}  // namespace

std::expected<Settings, JsonError> read_settings(std::string_view text) {
  // The first field that fails ends the read with its error, so a record is taken whole or not at
  // all.
  return read_json_record<Settings>(text, [](const JsonFields& fields) -> std::expected<Settings, JsonError> {
    Settings settings;
    settings.first_run = TRY(fields.required<std::uint64_t>("firstRun"));
    settings.launches = TRY(fields.required<std::uint64_t>("launches"));
    settings.version = TRY(fields.required<std::string>("version"));
    settings.updated_from = TRY(fields.optional<std::string>("updatedFrom"));
    settings.games_enabled = TRY(fields.optional<bool>("gamesEnabled"));
    settings.shade = TRY(fields.optional<std::string>("shade"));
    return settings;
  });
}

std::string settings_file_text(const Settings& settings) {
  // OrderedJson keeps insertion order, so the order of these assignments is the order of keys in
  // the file.
  OrderedJson file;
  file["firstRun"] = settings.first_run;
  file["launches"] = settings.launches;
  file["version"] = settings.version;
  file["updatedFrom"] = settings.updated_from ? OrderedJson(*settings.updated_from) : OrderedJson(nullptr);
  file["gamesEnabled"] = settings.games_enabled ? OrderedJson(*settings.games_enabled) : OrderedJson(nullptr);
  file["shade"] = settings.shade ? OrderedJson(*settings.shade) : OrderedJson(nullptr);
  // Every text came from valid JSON or from the program itself, so writing cannot fail on UTF-8.
  return write_pretty_json(file).value_or("{}");
}

Json settings_to_json(const Settings& settings) {
  return Json{{"firstRun", settings.first_run},          {"launches", settings.launches},
              {"version", settings.version},             {"updatedFrom", null_or(settings.updated_from)},
              {"gamesEnabled", null_or(settings.games_enabled)}, {"shade", null_or(settings.shade)}};
}

Settings load_settings(const std::filesystem::path& data_folder, std::string_view version, std::int64_t now_ms) {
  auto path = data_folder / "settings.json";
  Settings settings = fresh_settings(version, now_ms);
  if (auto bytes = read_file_bytes(path)) {
    // On a parse error the fresh record stays in place, and the save below then replaces the
    // invalid file with it.
    if (auto stored = read_settings(*bytes)) settings = std::move(*stored);
  } else if (bytes.error().code != ENOENT) {
    // ENOENT is simply a first start. After any other error the file may still hold the person's
    // choices, so the flag makes save_settings refuse for this record.
    settings.unreadable = true;
  }
  // Must follow the read: a stored record arrives with an empty path and would wipe one set
  // earlier.
  settings.path = path;
  if (settings.version != version) {
    // The exchange stores the running version and hands back the old one: "0.4.0" on file and
    // "0.4.1" running gives updated_from "0.4.0". A start with an unchanged version leaves the
    // earlier updated_from alone.
    settings.updated_from = std::exchange(settings.version, std::string(version));
  }
  settings.launches += 1;
  ignore_failure(save_settings(settings), "the settings hold for this run; the next start writes them again");
  return settings;
}

std::expected<void, std::string> save_settings(const Settings& settings) {
  if (settings.unreadable) return std::unexpected(std::string("settings.json: it could not be read, so it is kept as it is"));
  auto folder = settings.path.parent_path();
  // A record that never got a path stops here, before any folder is created or file written.
  if (folder.empty()) return std::unexpected(std::string("settings folder"));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("settings.json: " + error.message());
  auto written = write_file_atomically(settings.path, settings_file_text(settings));
  if (!written) return std::unexpected("settings.json: " + written.error().message);
  return {};
}

std::expected<void, std::string> set_shade(Settings& settings, std::string_view name) {
  // The match is exact, so "Sand" and "sand " are refused before the record is touched.
  if (std::find(kShades.begin(), kShades.end(), name) == kShades.end()) {
    return std::unexpected(std::string("Choose one of the shades: forest, slate, berry, sand."));
  }
  // Set before saving, so the shade holds for this run even when the returned error says it was
  // not stored.
  settings.shade = std::string(name);
  return save_settings(settings);
}

void set_games_enabled(Settings& settings, bool enabled) {
  settings.games_enabled = enabled;
  ignore_failure(save_settings(settings), "the choice holds for this run; the next change writes it again");
}

}  // namespace elvast
