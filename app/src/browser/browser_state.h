#pragma once
// Each window's saved tab session in desktop/browser-tabs.json and the
// favourites in desktop/favorites.json, as the shell page loads and saves
// them through `browser_state`. Every change of the tabs document is one read,
// change and write under App's saved-windows lock.
#include <string>

#include "app/app.h"
#include "commands/command_bodies.h"

namespace elvast::browser {

inline constexpr std::size_t kMostEntryBytes = 4'000'000;
inline constexpr std::size_t kMostDocumentBytes = 8'000'000;
inline constexpr std::size_t kMostFavorites = 200;
inline constexpr std::size_t kMostFavoriteBytes = 1'000'000;

// A copy of the window's saved entry, or null.
Json read_window_entry(App& app, const std::string& window);
// Stores the window's entry with the window's bounds as they stand (see
// saved_bounds.h); the failure's sentence when it cannot be written.
std::expected<void, std::string> save_window_entry(App& app, const shell::WindowShell& shell, const std::string& window,
                                                  Json entry);
// Removes the window's entry; a failed write is dropped.
void forget_saved_window_entry(App& app, const std::string& window);

CommandAnswer run_browser_state(AppHandle& handle, const CommandContext& context, const BrowserStateArgs& args);

}  // namespace elvast::browser
