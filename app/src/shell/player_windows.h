#pragma once
// The top-level window of the games player, another program, as the room
// handles it through the window layer: found by the player's process id and
// given to the room's owner window, moved and sized, shown or hidden without
// activation, asked to close, and brought to the front.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace elvast::shell {

// A native window as the layer knows it; 0 is none.
using WindowHandle = std::int64_t;

// Physical pixels in screen space.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Each call may come from any thread and returns without waiting for the
// player to act on it.
class PlayerWindows {
 public:
  virtual ~PlayerWindows() = default;
  // The player's top-level window, made to belong to `owner` (none: 0) so
  // that it stays above it and goes with it.
  virtual std::optional<WindowHandle> find(std::uint32_t process_id, WindowHandle owner) = 0;
  virtual bool is_window(WindowHandle window) = 0;
  virtual std::optional<ScreenRect> rect(WindowHandle window) = 0;
  virtual void move(WindowHandle window, const ScreenRect& rect) = 0;
  virtual bool is_visible(WindowHandle window) = 0;
  virtual void show(WindowHandle window, bool visible) = 0;
  // Asks the player to save and quit.
  virtual void request_close(WindowHandle window) = 0;
  virtual void bring_to_front(WindowHandle window) = 0;
};

// What a window layer that sees the screen offers beside its window shell.
class ScreenWindows {
 public:
  virtual ~ScreenWindows() = default;
  // The window's native handle, which another program's window can be made
  // to belong to; 0 while the window is not on the screen yet.
  virtual WindowHandle native_window(const std::string& label) const = 0;
  // The windows of the games player as this layer sees them on the screen;
  // null where it cannot see another program's windows after all.
  virtual std::shared_ptr<PlayerWindows> player_windows() = 0;
  // Where this screen keeps the room from holding the player's window
  // exactly over the stage, one sentence for the person saying what holds
  // instead; none where the window is kept there.
  virtual std::optional<std::string> player_window_note() = 0;
};

}  // namespace elvast::shell
