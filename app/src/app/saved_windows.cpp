/*
 * Loads and writes the document that holds the state of the saved main windows, one entry per
 * label under "windows". load_saved_tabs brings whatever it finds into that form, so its callers
 * can use "windows" as an object without checking. write_saved_windows takes no lock itself; a
 * caller that loads, changes and writes holds saved_windows_lock throughout, as
 * forget_saved_window does.
 */
#include "app/saved_windows.h"

#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "core/atomic_file.h"
#include "core/json_file.h"

namespace elvast {

namespace fs = std::filesystem;

fs::path saved_windows_path(const fs::path& data_folder) { return data_folder / "desktop" / "browser-tabs.json"; }

Json load_saved_tabs(const fs::path& data_folder) {
  auto value = read_json_file(saved_windows_path(data_folder));
  // A file that cannot be read or is not an object counts as no saved windows, and not as an
  // error.
  if (!value || !value->is_object()) return Json{{"version", 2}, {"windows", Json::object()}};
  const auto version = value->find("version");
  // Only the integer 2 marks the current form; 2.0 is an older document.
  const bool current = version != value->end() && version->is_number_integer() && *version == 2;
  const auto windows = value->find("windows");
  if (current && windows != value->end() && windows->is_object()) return std::move(*value);
  // Any other object is taken whole as the entry of "main": {"tabs": [1]} becomes {"version": 2,
  // "windows": {"main": {"tabs": [1]}}}.
  return Json{{"version", 2}, {"windows", Json{{"main", std::move(*value)}}}};
}

std::expected<void, std::string> write_saved_windows(const fs::path& data_folder, const Json& document) {
  const fs::path path = saved_windows_path(data_folder);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(fmt::format("The saved tabs could not be written ({}).", error.message()));
  auto written = write_file_atomically(path, document.dump(2));
  if (!written) return std::unexpected(fmt::format("The saved tabs could not be written ({}).", written.error().message));
  return {};
}

std::expected<void, std::string> forget_saved_window(App& app, const std::string& label) {
  std::lock_guard lock(app.saved_windows_lock);
  Json document = load_saved_tabs(app.data_folder);
  // Erasing a label that has no entry changes nothing, and the document is written all the same.
  document["windows"].erase(label);
  return write_saved_windows(app.data_folder, document);
}

}  // namespace elvast
