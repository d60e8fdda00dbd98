// The watcher of a play: one thread per started player that finds its
// window, keeps it over the stage, decides when it is ready, stops a player
// that does not open in time and, once the process has ended, decides how
// the play ended.
#include <fmt/format.h>

#include "games/player/player_status.h"
#include "room/room.h"
#include "threads/named_thread.h"

namespace elvast {

// Shares ownership of the room, which therefore lives until the detached thread has sent its last
// event. `generation` ties the watcher to one play, so it cannot act on a later one.
struct RoomWatcher {
  std::shared_ptr<Room> room;
  std::uint64_t generation = 0;
  Clock::Instant opening_deadline;
  std::optional<Status> status;  // read in the latest round

  void run();

  // One round with the room's lock held: false once the play has ended (or
  // is no longer this watcher's).
  bool round(std::unique_lock<std::mutex>& lock);
  // Releases the lock for a while and takes it again before returning, so room state read earlier
  // may be out of date afterwards.
  void mark_ready(std::unique_lock<std::mutex>& lock);
  void end_play(std::unique_lock<std::mutex>& lock, std::optional<std::uint32_t> exit_code);
  Json ending(std::optional<std::uint32_t> exit_code, const LaunchedPlayer& player) const;
};

namespace {

// Rendered frames count as ready too, whatever state the status names.
bool is_ready(const std::optional<Status>& status) { return status && (status->state == "ready" || status->frames != 0); }

// The bits are shown as a signed number, so 0xFFFFFFFF reads as -1.
std::string exit_number(std::optional<std::uint32_t> code) {
  return code ? std::to_string(static_cast<std::int32_t>(*code)) : std::string("unknown");
}

}  // namespace

void RoomWatcher::run() {
  opening_deadline = room->clock_.now() + room->timing_.open_limit;
  for (;;) {
    // Sleeps without the lock, so other threads can use the room between rounds.
    room->clock_.sleep_for(room->timing_.poll);
    std::unique_lock lock(room->mutex_);
    if (!round(lock)) return;
  }
}

bool RoomWatcher::round(std::unique_lock<std::mutex>& lock) {
  Room& r = *room;
  if (r.generation_ != generation || !r.player_) return false;
  // The exit is checked before the status is read. In the other order a player could write its
  // final status and end between the two reads, and the ending would be decided from an outdated
  // status.
  const std::optional<int> ended = r.player_->process.exit_code_if_ended();
  status = read_player_status(r.player_->status);
  if (ended) {
    end_play(lock, exit_code_bits(*ended));
    return false;
  }
  if (!r.window_ && r.player_pid_) {
    if (auto found = r.windows_->find(*r.player_pid_, r.main_window_)) {
      r.window_ = *found;
      r.place_player_window();
    }
  }
  // Both are needed: a ready status without a window keeps the play in starting, where the opening
  // limit still applies.
  if (is_ready(status) && !r.ready_ && r.window_) {
    mark_ready(lock);
    return true;
  }
  if (!r.ready_ && !r.start_timed_out_ && r.clock_.now() > opening_deadline) {
    // The flag keeps the stop from being repeated each round. The watcher goes on, because a later
    // round has to see the process end and close the play.
    r.start_timed_out_ = true;
    r.terminate_player();
  }
  return true;
}

void RoomWatcher::mark_ready(std::unique_lock<std::mutex>& lock) {
  Room& r = *room;
  r.ready_ = true;
  // A leave may have set the phase to leaving already, and becoming ready must not turn that back
  // into playing.
  if (r.phase_ == RoomPhase::starting) r.phase_ = RoomPhase::playing;
  r.place_player_window();
  const Json state = r.state_json();
  // bring_room_to_front and emit both lock this mutex themselves.
  lock.unlock();
  bring_room_to_front(r);
  r.emit(state);
  lock.lock();
}

// The order of the tests decides the ending. A status of `exited` comes first, so a player that
// saved just after the limit still counts as saved. The leave's timeout comes before
// `forced_stop_`, because leave_room sets both when its limit runs out.
Json RoomWatcher::ending(std::optional<std::uint32_t> exit_code, const LaunchedPlayer& player) const {
  const Room& r = *room;
  const std::uint64_t version = player.version;
  if (status && status->state == "exited") {
    if (auto reason = check_saved_position(*status, player.save)) {
      return Json{{"message", fmt::format("The room closed, but {}. Your previous save is kept; play again to continue.", *reason)},
                  {"outcome", "failed"},
                  {"unsaved", true},
                  {"version", version}};
    }
    return Json{{"account", player.account},
                {"outcome", "saved"},
                {"position", Json::array({status->position[0], status->position[1], status->position[2]})},
                {"version", version}};
  }
  if (r.leave_timed_out_) {
    return Json{{"message", "The room did not save in time and was closed. Your last save is kept; play again to continue."},
                {"outcome", "failed"},
                {"version", version}};
  }
  if (r.forced_stop_) return Json{{"outcome", "stopped"}, {"version", version}};
  if (r.start_timed_out_) {
    return Json{{"message", "The room did not open inside Elvast in time. Try again."}, {"outcome", "failed"}, {"version", version}};
  }
  if (!status) {
    return Json{{"message", fmt::format("The room did not start (exit {}). Return to the previous version to keep playing.",
                                        exit_number(exit_code))},
                {"outcome", "failed"},
                {"usePrevious", true},
                {"version", version}};
  }
  return Json{{"message", "The room closed unexpectedly. Your last save is kept; play again to continue."},
              {"outcome", "failed"},
              {"version", version}};
}

void RoomWatcher::end_play(std::unique_lock<std::mutex>& lock, std::optional<std::uint32_t> exit_code) {
  Room& r = *room;
  // Letting the record go reaps the process and frees the room lock.
  std::optional<LaunchedPlayer> player = std::move(r.player_);
  // Moving from an optional leaves it engaged, so it is emptied here; otherwise state_json would
  // still report an account and a version.
  r.player_.reset();
  r.last_ = ending(exit_code, *player);
  // Done after ending() has used the record and before the phase turns idle, so whoever sees idle
  // finds the room lock free.
  player.reset();
  r.phase_ = RoomPhase::idle;
  r.player_pid_.reset();
  r.window_.reset();
  r.ready_ = false;
  const Json state = r.state_json();
  lock.unlock();
  r.changed_.notify_all();
  r.emit(state);
}

void start_room_watch(const std::shared_ptr<Room>& room, LaunchedPlayer player) {
  std::unique_lock lock(room->mutex_);
  // Catches a leave that arrived after the last preparation step but before the player was handed
  // over.
  if (room->cancel_requested_) {
    player.process.stop();
    room->phase_ = RoomPhase::idle;
    room->last_ = Json{{"outcome", "stopped"}};
    const Json state = room->state_json();
    lock.unlock();
    room->changed_.notify_all();
    room->emit(state);
    return;  // the player record goes here, and with it the room lock
  }
  // Read before the record is moved away on the next line.
  room->player_pid_ = static_cast<std::uint32_t>(player.process.process_id());
  room->player_ = std::move(player);
  room->phase_ = RoomPhase::starting;
  room->window_.reset();
  room->ready_ = false;
  const std::uint64_t generation = room->generation_;
  const Json state = room->state_json();
  lock.unlock();
  room->emit(state);

  auto started = start_detached_thread(std::nullopt, [watcher = RoomWatcher{room, generation, {}, {}}]() mutable { watcher.run(); });
  if (started) return;
  // Without a watcher nothing would ever end the play: end it here.
  lock.lock();
  room->terminate_player();
  // Emptied under the lock and before the failure is reported, so the event sent by
  // finish_room_failed shows no player. That call locks the mutex itself, hence the unlock first.
  room->player_.reset();
  room->player_pid_.reset();
  lock.unlock();
  finish_room_failed(*room, fmt::format("The room could not be followed ({}). Try again.", started.error()));
}

}  // namespace elvast
