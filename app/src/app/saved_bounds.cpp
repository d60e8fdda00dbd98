/*
 * Saves the bounds of main windows after they have stopped changing. remember_window_bounds sets a
 * due time for the window and starts at most one waiting thread for it; later calls only move the
 * due time, and the thread sleeps until it has passed and then calls write_window_bounds. That
 * merges the bounds into the saved document under saved_windows_lock. At the end of the program
 * write_waiting_bounds takes over the due times, writes them itself and waits for threads counted
 * in bounds_writers.
 */
#include "app/saved_bounds.h"

#include <thread>
#include <utility>

#include "app/app.h"
#include "app/main_window_events.h"
#include "app/saved_windows.h"
#include "core/try.h"
#include "threads/named_thread.h"

namespace elvast {
namespace {

// The first window is always reopened, so its bounds are kept from the start.
constexpr std::string_view kFirstWindow = "main";

bool saved_as_maximized(const Json& bounds) {
  return bounds.is_object() && bounds.contains("maximized") && bounds["maximized"] == true;
}

// Until the window's bounds are due (none: written already), how long to wait
// still; zero once they are due, and the due time is taken away then.
std::chrono::milliseconds wait_before_writing(App& app, const std::string& window_label) {
  const auto now = app.clock->now();
  return app.bounds_due.with([&](auto& due) {
    auto found = due.find(window_label);
    if (found == due.end()) return std::chrono::milliseconds(0);
    if (found->second > now) {
      // Rounded up, because zero means due: with 0.4 ms left, rounding down would end the wait
      // while the entry is still in the map, and later moves would then start no writer.
      return std::chrono::ceil<std::chrono::milliseconds>(found->second - now);
    }
    // With the entry gone, a move that comes during the write starts a new writer, so its place is
    // not lost.
    due.erase(found);
    return std::chrono::milliseconds(0);
  });
}

}  // namespace

Json saved_window_bounds(const shell::WindowShell& shell, const std::string& window_label, const Json& previous) {
  const bool maximized = shell.is_maximized(window_label).value_or(false);
  const bool minimized = shell.is_minimized(window_label).value_or(false);
  if (minimized) {
    if (previous.is_object()) return previous;
  } else if (maximized) {
    // Without earlier bounds the result holds only `maximized`, as the size and place to restore
    // to are not known.
    Json kept = previous.is_object() ? previous : Json::object();
    kept["maximized"] = true;
    return kept;
  }
  Json bounds = window_bounds_json(shell, window_label);
  if (bounds.is_object()) bounds["maximized"] = minimized ? saved_as_maximized(previous) : false;
  return bounds;
}

void write_window_bounds(AppHandle& handle, App& app, const std::string& window_label) {
  auto& shell = handle.shell();
  if (!shell.has_window(window_label)) return;
  // Held from the load to the write, as in forget_saved_window, so that neither overwrites the
  // other's change with an older document.
  std::lock_guard lock(app.saved_windows_lock);
  Json document = load_saved_tabs(app.data_folder);
  Json& windows = document["windows"];
  if (!windows.contains(window_label) && window_label != kFirstWindow) return;
  Json& entry = windows[window_label];
  if (!entry.is_object()) entry = Json::object();
  const Json previous = entry.contains("bounds") ? entry["bounds"] : Json(nullptr);
  Json bounds = saved_window_bounds(shell, window_label, previous);
  if (bounds.is_null() || bounds == previous) return;
  entry["bounds"] = std::move(bounds);
  ignore_failure(write_saved_windows(app.data_folder, document),
                 "the next move or the page's own save writes the bounds again");
}

void remember_window_bounds(AppHandle& handle, const std::string& window_label) {
  auto app = handle.app();
  if (!app || !app->local_workspace) return;
  const auto due = app->clock->now() + kBoundsQuiet;
  // insert_or_assign reports false when the label was already there: its thread is still waiting
  // and will read the later due time.
  const bool waiting = app->bounds_due.with([&](auto& times) { return !times.insert_or_assign(window_label, due).second; });
  if (waiting) return;
  // Counted before the thread starts, so that write_waiting_bounds also waits for one that has not
  // run yet.
  ++app->bounds_writers;
  auto write = [&handle, app, window_label] {
    for (auto wait = wait_before_writing(*app, window_label); wait.count() > 0; wait = wait_before_writing(*app, window_label)) {
      app->clock->sleep_for(wait);
    }
    write_window_bounds(handle, *app, window_label);
    --app->bounds_writers;
  };
  // Without a thread the bounds are written here at once, and the due time is removed so that the
  // next move tries a thread again.
  if (!start_detached_thread("window-bounds", write)) {
    app->bounds_due.with([&](auto& times) { times.erase(window_label); });
    write_window_bounds(handle, *app, window_label);
    --app->bounds_writers;
  }
}

void write_waiting_bounds(AppHandle& handle, std::chrono::milliseconds limit) {
  auto app = handle.app();
  if (!app) return;
  // A waiting thread finds its window's bounds written and ends.
  const auto waiting = app->bounds_due.with([](auto& times) { return std::exchange(times, {}); });
  for (const auto& [label, due] : waiting) write_window_bounds(handle, *app, label);
  // Measured on the steady clock and not on app->clock, so the limit passes even where that clock
  // is moved by hand. A limit of zero writes but does not wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (app->bounds_writers > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace elvast
