#pragma once
// The games room: the one place where a game runs. At most one play at a
// time goes through the phases idle, confirming, checking, starting, playing
// and leaving; a watcher follows its player until the process ends and
// decides how the play ended. Every change of what the state object shows is
// sent as the event `room` (built under the room's lock, sent after it is
// released), and every ending wakes the threads waiting for the room.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "games/lib/play_launch.h"
#include "room/player_windows.h"
#include "threads/clock.h"

namespace elvast {

enum class RoomPhase { idle, confirming, checking, starting, playing, leaving };
std::string_view room_phase_name(RoomPhase phase);

// The Games page's stage, physical pixels relative to the main window's
// client area.
struct RoomStage {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool visible = false;
  bool operator==(const RoomStage&) const = default;
};

// Sends the room state object to every web view.
using RoomEvents = std::function<void(const Json& state)>;

struct RoomTiming {
  std::chrono::milliseconds poll{50};        // the watcher's round
  std::chrono::milliseconds open_limit{60000};  // until the player must be ready
  std::chrono::milliseconds kill_grace{5000};   // after a leave's limit ran out
};

// What a play thread needs to place the player's first window.
struct LaunchGeometry {
  WindowHandle main_window = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 64;
  std::uint32_t height = 64;
};

class Room;

std::shared_ptr<Room> new_room(RoomEvents events, std::shared_ptr<PlayerWindows> windows, RoomTiming timing = {},
                               Clock& clock = system_clock());

// Replaces where the `room` event goes (the window shell exists only after
// the room was made).
void set_room_events(Room& room, RoomEvents events);
// Replaces how the player's window is seen, once the window layer offers
// its own view of the screen.
void set_room_windows(Room& room, std::shared_ptr<PlayerWindows> windows);
// The sentence the state object carries as `note` where the screen keeps the
// player's window from standing exactly over the stage (none: no note).
void set_room_window_note(Room& room, std::optional<std::string> note);

// True when this call opened a new play (phase confirming, a new generation,
// `last` cleared); otherwise the running play's window is brought forward.
bool claim_room(Room& room);
// Moves a preparation on to `phase`, or ends it stopped when a leave was
// asked for; true when the play goes on.
bool finish_room_stopped(Room& room, RoomPhase phase);
// Ends the play (or a refused one) as failed with the message and the keys
// of `extra`.
void finish_room_failed(Room& room, const std::string& message, const Json& extra = Json::object());
// Hands the started player to the room and starts its watcher; after a leave
// during the preparation the player is ended and the play stopped.
void start_room_watch(const std::shared_ptr<Room>& room, LaunchedPlayer player);
// Leaves the room within the limit: true when the play ended saved, false
// when there was nothing to leave or it stopped, else a sentence.
std::expected<bool, std::string> leave_room(Room& room, std::chrono::milliseconds limit);

Json room_state_snapshot(const Room& room);
RoomPhase room_phase(const Room& room);
LaunchGeometry room_launch_geometry(const Room& room);

void set_room_stage(Room& room, const RoomStage& stage);
void set_room_host_shown(Room& room, bool shown);
void follow_main_window(Room& room, WindowHandle main_window, std::int32_t client_x, std::int32_t client_y, bool minimized);
void bring_room_to_front(Room& room);

class Room {
 public:
  Room(RoomEvents events, std::shared_ptr<PlayerWindows> windows, RoomTiming timing, Clock& clock)
      : events_(std::move(events)), windows_(std::move(windows)), timing_(timing), clock_(clock) {}

 private:
  friend void set_room_events(Room&, RoomEvents);
  friend void set_room_windows(Room&, std::shared_ptr<PlayerWindows>);
  friend void set_room_window_note(Room&, std::optional<std::string>);
  friend bool claim_room(Room&);
  friend bool finish_room_stopped(Room&, RoomPhase);
  friend void finish_room_failed(Room&, const std::string&, const Json&);
  friend void start_room_watch(const std::shared_ptr<Room>&, LaunchedPlayer);
  friend std::expected<bool, std::string> leave_room(Room&, std::chrono::milliseconds);
  friend Json room_state_snapshot(const Room&);
  friend RoomPhase room_phase(const Room&);
  friend LaunchGeometry room_launch_geometry(const Room&);
  friend void set_room_stage(Room&, const RoomStage&);
  friend void set_room_host_shown(Room&, bool);
  friend void follow_main_window(Room&, WindowHandle, std::int32_t, std::int32_t, bool);
  friend void bring_room_to_front(Room&);
  friend struct RoomWatcher;

  Json state_json() const;
  void place_player_window();
  void terminate_player();
  void emit(const Json& state) const;

  RoomEvents events_;  // under `mutex_`
  std::shared_ptr<PlayerWindows> windows_;  // under `mutex_`
  std::optional<std::string> window_note_;  // under `mutex_`
  RoomTiming timing_;
  Clock& clock_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  RoomPhase phase_ = RoomPhase::idle;
  std::uint64_t generation_ = 0;
  std::optional<LaunchedPlayer> player_;
  std::optional<std::uint32_t> player_pid_;
  std::optional<WindowHandle> window_;
  bool ready_ = false;
  Json last_ = nullptr;
  WindowHandle main_window_ = 0;
  std::int32_t main_x_ = 0;
  std::int32_t main_y_ = 0;
  bool main_minimized_ = false;
  bool host_shown_ = false;
  RoomStage stage_;
  bool cancel_requested_ = false;
  bool forced_stop_ = false;
  bool start_timed_out_ = false;
  bool leave_timed_out_ = false;
};

}  // namespace elvast
