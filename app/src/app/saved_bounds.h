#pragma once
// A main window's size, place and maximised state as desktop/browser-tabs.json
// keeps them in its entry's `bounds`, written when the window moves or is
// resized, once it has stood still a moment, so that a restart brings it back
// where the person left it even when no tab changed meanwhile.
#include <chrono>
#include <string>

#include "core/json.h"
#include "shell/window_shell.h"

namespace elvast {

class AppHandle;
struct App;

// How long a window must stand still before its bounds are written: a drag
// or a resize by the pointer reports many steps, and only the last counts.
inline constexpr std::chrono::milliseconds kBoundsQuiet{500};
// How long the end of the program waits for a writer that is under way.
inline constexpr std::chrono::milliseconds kBoundsWriteLimit{2000};

// The bounds to save for the window: window_bounds_json with `maximized`
// beside the four numbers. A maximised or minimised window keeps the size and
// place of `previous` (its saved bounds), which are the ones it is restored
// to; null when the window cannot be read.
Json saved_window_bounds(const shell::WindowShell& shell, const std::string& window_label, const Json& previous);

// Writes the window's saved bounds now into its entry of the file (the entry
// of "main" is made when missing; another window's only once its page has
// saved, so a window closed meanwhile is not brought back). Nothing is
// written when they are unchanged; a failed write is dropped, as the next
// change or the page's own save writes them again.
void write_window_bounds(AppHandle& handle, App& app, const std::string& window_label);

// Writes the window's bounds once it has not moved or changed size for
// kBoundsQuiet, on a thread of its own; each call starts the wait again.
void remember_window_bounds(AppHandle& handle, const std::string& window_label);

// Writes at once the bounds still waiting to be written (the program quits),
// and waits, up to `limit`, for the threads already writing.
void write_waiting_bounds(AppHandle& handle, std::chrono::milliseconds limit);

}  // namespace elvast
