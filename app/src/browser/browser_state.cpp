/*
 * Loads and saves what the shell pages keep on disk: one entry per window in a shared tabs
 * document, and a single favourites list for all windows. run_browser_state takes the window from
 * the calling page, not from the arguments, so a page loads, saves or forgets only its own entry.
 * Saving an entry rewrites the whole document, so the lock is held from the read to the write;
 * otherwise two windows saving together could lose one change.
 */
#include "browser/browser_state.h"

#include <system_error>

#include "app/saved_bounds.h"
#include "app/saved_windows.h"
#include "browser/browser_views.h"
#include "commands/main_window.h"
#include "commands/tab_labels.h"
#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/try.h"

namespace elvast::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTooLarge = "The saved tabs are too large.";

fs::path favorites_path(const App& app) { return app.data_folder / "desktop" / "favorites.json"; }

CommandAnswer save(AppHandle& handle, App& app, const std::string& window, const std::optional<Json>& value) {
  // A missing value, or one that is no object, is saved as an empty entry and not refused.
  Json entry = value && value->is_object() ? *value : Json::object();
  // Measures the compact text of this entry before bounds are added; save_window_entry measures
  // the whole document again.
  if (entry.dump().size() > kMostEntryBytes) return command_refusal(kTooLarge);
  if (auto saved = save_window_entry(app, handle.shell(), window, std::move(entry)); !saved) {
    return std::unexpected(saved.error());
  }
  return Json{{"ok", true}};
}

CommandAnswer save_favorites(AppHandle& handle, App& app, const std::string& window, const std::optional<Json>& value) {
  if (!value || !value->is_array()) return command_refusal("Favorites are a list.");
  // Indented as it goes to disk, so the byte limit is that of the file. The count has its own
  // limit: 200 favourites pass, 201 are refused.
  const std::string text = value->dump(2);
  if (text.size() > kMostFavoriteBytes || value->size() > kMostFavorites) return command_refusal("Too many favorites.");
  const fs::path path = favorites_path(app);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());
  if (auto written = write_file_atomically(path, text); !written) return std::unexpected(written.error().message);
  // Every other page hears of it; the page that saved already knows.
  const std::string caller = shell_webview_label(window);
  auto& shell = handle.shell();
  for (const auto& label : shell.webview_labels()) {
    if (label != caller) {
      ignore_failure(shell.emit(label, "favorites-changed", Json(nullptr)),
                     "a page that is gone reads the favourites when it opens again");
    }
  }
  return Json{{"ok", true}};
}

}  // namespace

Json read_window_entry(App& app, const std::string& window) {
  std::lock_guard lock(app.saved_windows_lock);
  const Json document = load_saved_tabs(app.data_folder);
  // The document is const, so "windows" must already be in what load_saved_tabs returns; indexing
  // cannot add it here.
  const Json& windows = document["windows"];
  return windows.contains(window) ? windows[window] : Json(nullptr);
}

std::expected<void, std::string> save_window_entry(App& app, const shell::WindowShell& shell, const std::string& window,
                                                  Json entry) {
  std::lock_guard lock(app.saved_windows_lock);
  Json document = load_saved_tabs(app.data_folder);
  // A window saved for the first time gets a null entry here, hence the is_object check before its
  // old bounds are read.
  Json& saved = document["windows"][window];
  // The bounds are read while the file is held, so a save that waited for it
  // never puts back bounds older than those the window's moves wrote meanwhile.
  if (shell.has_window(window)) {
    const Json previous = saved.is_object() && saved.contains("bounds") ? saved["bounds"] : Json(nullptr);
    // Overwrites any bounds the page sent. For a window that is gone, the entry is stored as it
    // came.
    entry["bounds"] = saved_window_bounds(shell, window, previous);
  }
  saved = std::move(entry);
  // Checked with the new entry in place but before the write, so a refusal leaves the file
  // unchanged.
  if (document.dump(2).size() > kMostDocumentBytes) return std::unexpected(std::string(kTooLarge));
  return write_saved_windows(app.data_folder, document);
}

void forget_saved_window_entry(App& app, const std::string& window) {
  ignore_failure(forget_saved_window(app, window),
                 "the window is gone either way; a stale entry only brings it back once");
}

CommandAnswer run_browser_state(AppHandle& handle, const CommandContext& context, const BrowserStateArgs& args) {
  auto window = window_of_shell_label(context.webview_label);
  if (!window) return command_refusal("Only the browser's own page may ask this.");
  auto app = handle.app();
  if (!app) return command_refusal("Only the browser's own page may ask this.");
  const auto& action = args.action;
  if (action == "load") return read_window_entry(*app, *window);
  if (action == "save") return save(handle, *app, *window, args.value);
  if (action == "forget") {
    forget_saved_window_entry(*app, *window);
    return Json{{"ok", true}};
  }
  if (action == "loadFavorites") {
    auto favorites = read_json_file(favorites_path(*app));
    // A file that cannot be read or holds no list loads as an empty list, so the page gets an
    // array either way.
    return favorites && favorites->is_array() ? *favorites : Json::array();
  }
  if (action == "saveFavorites") return save_favorites(handle, *app, *window, args.value);
  return command_refusal("Unknown state action.");
}

}  // namespace elvast::browser
