/*
 * Treats a player's process id as its window handle: the window exists as long as the process
 * does. Positions and visibility are only remembered in two maps under one mutex, so reading them
 * gives what was last recorded, not what a screen shows.
 */
#include "room/player_windows.h"

#include <map>
#include <mutex>
#include <signal.h>

namespace elvast {
namespace {

class ProcessPlayerWindows final : public PlayerWindows {
 public:
  std::optional<WindowHandle> find(std::uint32_t process_id, WindowHandle) override {
    if (!alive(process_id)) return std::nullopt;
    return static_cast<WindowHandle>(process_id);
  }
  bool is_window(WindowHandle window) override { return alive(window); }
  std::optional<ScreenRect> rect(WindowHandle window) override {
    std::lock_guard lock(mutex_);
    auto it = rects_.find(window);
    if (it == rects_.end()) return std::nullopt;
    return it->second;
  }
  void move(WindowHandle window, const ScreenRect& rect) override {
    std::lock_guard lock(mutex_);
    rects_[window] = rect;
  }
  bool is_visible(WindowHandle window) override {
    std::lock_guard lock(mutex_);
    // A handle never shown reads as false, and the lookup adds that entry to the map, so even this
    // read needs the lock.
    return visible_[window];
  }
  void show(WindowHandle window, bool visible) override {
    std::lock_guard lock(mutex_);
    visible_[window] = visible;
  }
  void request_close(WindowHandle window) override {
    if (window > 0) ::kill(static_cast<pid_t>(window), SIGTERM);
  }
  void bring_to_front(WindowHandle) override {}

 private:
  // Signal 0 delivers nothing and only tests for the process. Zero and negative ids would address
  // process groups, hence the guard.
  static bool alive(WindowHandle window) { return window > 0 && ::kill(static_cast<pid_t>(window), 0) == 0; }

  std::mutex mutex_;
  std::map<WindowHandle, ScreenRect> rects_;
  std::map<WindowHandle, bool> visible_;
};

}  // namespace

std::shared_ptr<PlayerWindows> process_player_windows() { return std::make_shared<ProcessPlayerWindows>(); }

}  // namespace elvast
