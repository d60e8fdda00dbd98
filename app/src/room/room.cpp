/*
 * Moves one play at a time through its phases and holds the player's window over the stage. A play
 * thread claims the room, advances it with finish_room_stopped and hands the player to
 * start_room_watch, whose watcher sets the phase back to idle when the process ends. leave_room
 * asks for that ending and sleeps on `changed_` until it comes. State changes are made under
 * `mutex_`, while events and bringing the window forward wait until it is released, since the
 * mutex is not recursive and both take it again.
 */
#include "room/room.h"

#include <fmt/format.h>

#include "threads/named_thread.h"

namespace elvast {
namespace {

// A stage side below this hides the player's window, and place_player_window then sizes that side
// as 1.
constexpr std::int32_t kSmallestSide = 2;

Json stopped() { return Json{{"outcome", "stopped"}}; }

}  // namespace

std::string_view room_phase_name(RoomPhase phase) {
  switch (phase) {
    case RoomPhase::idle:
      return "idle";
    case RoomPhase::confirming:
      return "confirming";
    case RoomPhase::checking:
      return "checking";
    case RoomPhase::starting:
      return "starting";
    case RoomPhase::playing:
      return "playing";
    case RoomPhase::leaving:
      break;
  }
  return "leaving";
}

std::shared_ptr<Room> new_room(RoomEvents events, std::shared_ptr<PlayerWindows> windows, RoomTiming timing, Clock& clock) {
  return std::make_shared<Room>(std::move(events), std::move(windows), timing, clock);
}

// Needs the lock held. Account and version come from the player record, so both are null until the
// player is handed over and again once the watcher has taken the record.
Json Room::state_json() const {
  Json state{{"account", player_ ? Json(player_->account) : Json(nullptr)},
             {"last", last_},
             {"phase", room_phase_name(phase_)},
             {"ready", ready_},
             {"version", player_ ? Json(player_->version) : Json(nullptr)}};
  if (window_note_) state["note"] = *window_note_;
  return state;
}

// Called without the lock held: the event goes out after the state was built.
void Room::emit(const Json& state) const {
  // The function is copied under the lock and called without it, so a receiver may call back into
  // the room.
  RoomEvents events;
  {
    std::lock_guard lock(mutex_);
    events = events_;
  }
  if (events) events(state);
}

// Needs the lock held. The record stays in `player_`, so the watcher can still read the exit code
// and status and decide the ending.
void Room::terminate_player() {
  if (player_) player_->process.stop();
}

// Keeps the player's window over the stage; a call is made only when the
// window's rectangle or visibility differs from what it should be.
void Room::place_player_window() {
  if (!window_) return;
  // Each side is judged alone: a stage of 1 by 360 gives a window of 1 by 360, which the
  // visibility test below keeps hidden.
  const ScreenRect target{main_x_ + stage_.x, main_y_ + stage_.y, stage_.width >= kSmallestSide ? stage_.width : 1,
                          stage_.height >= kSmallestSide ? stage_.height : 1};
  if (windows_->rect(*window_) != target) windows_->move(*window_, target);
  const bool visible = stage_.visible && stage_.width >= kSmallestSide && stage_.height >= kSmallestSide && host_shown_ &&
                       ready_ && !main_minimized_;
  if (windows_->is_visible(*window_) != visible) windows_->show(*window_, visible);
}

void set_room_events(Room& room, RoomEvents events) {
  std::lock_guard lock(room.mutex_);
  room.events_ = std::move(events);
}

void set_room_windows(Room& room, std::shared_ptr<PlayerWindows> windows) {
  std::lock_guard lock(room.mutex_);
  room.windows_ = std::move(windows);
}

void set_room_window_note(Room& room, std::optional<std::string> note) {
  std::lock_guard lock(room.mutex_);
  room.window_note_ = std::move(note);
}

bool claim_room(Room& room) {
  std::unique_lock lock(room.mutex_);
  if (room.phase_ != RoomPhase::idle) {
    lock.unlock();
    bring_room_to_front(room);
    return false;
  }
  room.phase_ = RoomPhase::confirming;
  // A watcher left over from an earlier play compares this number in its next round and stops.
  ++room.generation_;
  room.cancel_requested_ = room.forced_stop_ = room.start_timed_out_ = room.leave_timed_out_ = false;
  room.last_ = nullptr;
  const Json state = room.state_json();
  lock.unlock();
  room.emit(state);
  return true;
}

bool finish_room_stopped(Room& room, RoomPhase phase) {
  std::unique_lock lock(room.mutex_);
  // A leave during confirming or checking has only set this flag; this step acts on it. The
  // leave_room waiting on `changed_` then finds the phase idle and the outcome `stopped`, and
  // returns false.
  const bool cancelled = room.cancel_requested_;
  if (cancelled) {
    room.phase_ = RoomPhase::idle;
    room.last_ = stopped();
  } else {
    room.phase_ = phase;
  }
  const Json state = room.state_json();
  lock.unlock();
  room.changed_.notify_all();
  room.emit(state);
  return !cancelled;
}

void finish_room_failed(Room& room, const std::string& message, const Json& extra) {
  std::unique_lock lock(room.mutex_);
  room.phase_ = RoomPhase::idle;
  Json last{{"message", message}, {"outcome", "failed"}};
  if (extra.is_object()) {
    // The keys of `extra` are written last, so one named `message` or `outcome` replaces the value
    // above.
    for (const auto& [key, value] : extra.items()) last[key] = value;
  }
  room.last_ = std::move(last);
  const Json state = room.state_json();
  lock.unlock();
  room.changed_.notify_all();
  room.emit(state);
}

std::expected<bool, std::string> leave_room(Room& room, std::chrono::milliseconds limit) {
  std::unique_lock lock(room.mutex_);
  switch (room.phase_) {
    case RoomPhase::idle:
      return false;
    case RoomPhase::confirming:
    case RoomPhase::checking:
      // The play thread ends the play at its next step.
      room.cancel_requested_ = true;
      break;
    case RoomPhase::starting:
    case RoomPhase::playing:
    case RoomPhase::leaving: {
      room.phase_ = RoomPhase::leaving;
      // A ready player is asked to close so that it can save first. Before that there is no usable
      // window to ask, so the process is stopped and `forced_stop_` lets the ending read
      // `stopped`.
      if (room.ready_ && room.window_ && room.windows_->is_window(*room.window_)) {
        room.windows_->request_close(*room.window_);
      } else {
        room.forced_stop_ = true;
        room.terminate_player();
      }
      const Json state = room.state_json();
      lock.unlock();
      room.emit(state);
      // The watcher may have ended the play while the lock was free. The wait below tests the
      // phase before it sleeps, so that ending is not missed.
      lock.lock();
      break;
    }
  }
  const auto idle = [&room] { return room.phase_ == RoomPhase::idle; };
  if (!room.changed_.wait_for(lock, limit, idle)) {
    // Both flags are set before the stop because the watcher reads them when it words the ending.
    // It then has `kill_grace` to bring the room to idle.
    room.forced_stop_ = room.leave_timed_out_ = true;
    room.terminate_player();
    if (!room.changed_.wait_for(lock, room.timing_.kill_grace, idle)) return std::unexpected("The room could not be closed.");
    // The cast drops fractions: a limit of 1500 ms is reported as 1 second.
    return std::unexpected(fmt::format("The room did not save within {} seconds and was closed. Your last save is kept.",
                                       std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  const Json outcome = room.last_.is_object() ? room.last_.value("outcome", Json(nullptr)) : Json(nullptr);
  if (outcome == "stopped") return false;
  if (outcome == "saved") return true;
  if (room.last_.is_object() && room.last_.contains("message") && room.last_["message"].is_string()) {
    return std::unexpected(room.last_["message"].get<std::string>());
  }
  return std::unexpected("The room closed without saving. Your last save is kept.");
}

Json room_state_snapshot(const Room& room) {
  std::lock_guard lock(room.mutex_);
  return room.state_json();
}

RoomPhase room_phase(const Room& room) {
  std::lock_guard lock(room.mutex_);
  return room.phase_;
}

LaunchGeometry room_launch_geometry(const Room& room) {
  std::lock_guard lock(room.mutex_);
  // The result is unsigned, so small and negative sides are raised to 64 before the cast: a stage
  // 10 wide launches at 64, and place_player_window applies the stage's own size once the window
  // is found.
  const auto side = [](std::int32_t value) { return static_cast<std::uint32_t>(std::max(value, 64)); };
  return LaunchGeometry{room.main_window_, room.main_x_ + room.stage_.x, room.main_y_ + room.stage_.y,
                        side(room.stage_.width), side(room.stage_.height)};
}

void set_room_stage(Room& room, const RoomStage& stage) {
  std::lock_guard lock(room.mutex_);
  if (room.stage_ == stage) return;
  room.stage_ = stage;
  room.place_player_window();
}

void set_room_host_shown(Room& room, bool shown) {
  {
    std::lock_guard lock(room.mutex_);
    room.host_shown_ = shown;
    room.place_player_window();
  }
  if (shown) bring_room_to_front(room);
}

void follow_main_window(Room& room, WindowHandle main_window, std::int32_t client_x, std::int32_t client_y, bool minimized) {
  std::lock_guard lock(room.mutex_);
  room.main_window_ = main_window;
  room.main_x_ = client_x;
  room.main_y_ = client_y;
  room.main_minimized_ = minimized;
  room.place_player_window();
}

void bring_room_to_front(Room& room) {
  std::optional<WindowHandle> window;
  std::shared_ptr<PlayerWindows> windows;
  {
    std::lock_guard lock(room.mutex_);
    // The handle and the shared pointer are copied under the lock, so the window call runs without
    // it and the layer stays alive even if set_room_windows replaces it meanwhile.
    if (room.window_ && room.ready_ && room.host_shown_) window = room.window_;
    windows = room.windows_;
  }
  if (window) windows->bring_to_front(*window);
}

}  // namespace elvast
