#pragma once
// The player's top-level window as the room handles it: found by the
// player's process id and its owner, moved and sized, shown or hidden without
// activation, asked to close, and brought to the front.
#include <cstdint>
#include <memory>
#include <optional>

namespace elvast {

using WindowHandle = std::int64_t;

struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

class PlayerWindows {
 public:
  virtual ~PlayerWindows() = default;
  // The first top-level window of the process whose owner is `owner`.
  virtual std::optional<WindowHandle> find(std::uint32_t process_id, WindowHandle owner) = 0;
  virtual bool is_window(WindowHandle window) = 0;
  virtual std::optional<ScreenRect> rect(WindowHandle window) = 0;
  // Hands the change to the window's own thread and returns at once.
  virtual void move(WindowHandle window, const ScreenRect& rect) = 0;
  virtual bool is_visible(WindowHandle window) = 0;
  virtual void show(WindowHandle window, bool visible) = 0;
  // Asks the player to save and quit.
  virtual void request_close(WindowHandle window) = 0;
  virtual void bring_to_front(WindowHandle window) = 0;
};

// This system's player windows. The shell has no native handle of its own
// window to offer the player, so the player places its window from its
// command line and the room knows it by its process: the handle is the
// process id, placement and visibility are recorded for the next start, and
// a close request reaches the player as SIGTERM, on which it saves and ends.
std::shared_ptr<PlayerWindows> process_player_windows();

}  // namespace elvast
