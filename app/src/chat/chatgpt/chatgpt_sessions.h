#pragma once
// The ChatGPT connection's folder <data>/chat/chatgpt and its sealed sessions
// file. Both processes (the windowed process and the runner) read and change
// it; they coordinate only through the file and its lock file: every change
// is lock, read, change, write, release, and a read takes no lock because the
// file is only ever replaced whole.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "chat/chatgpt/chatgpt_state.h"
#include "chat/chatgpt/wire/chatgpt_services.h"
#include "core/api_error.h"
#include "platform/lock_file.h"
#include "platform/sealer.h"
#include "threads/clock.h"

namespace elvast::chatgpt {

// Whole Unix seconds; 0 for a clock before 1970.
using UnixClock = std::function<std::uint64_t()>;
std::uint64_t unix_now_seconds();

// What every operation of the connection works with besides the folder.
struct ChatgptContext {
  ChatgptServices services;
  Sealer sealer;                       // binds the sessions file to this user
  Clock* clock = &system_clock();      // waits, intervals and deadlines
  UnixClock unix_now = unix_now_seconds;  // token and sign-in expiry
};

// The connection handle the rest of the system holds: plain data, cheap to
// copy; each operation opens, locks and reads the file itself.
struct ChatgptSessions {
  std::filesystem::path folder;
  std::shared_ptr<const ChatgptContext> context;

  const ChatgptServices& services() const { return context->services; }
  Clock& clock() const { return *context->clock; }
  std::uint64_t now() const { return context->unix_now(); }
};

inline constexpr std::size_t kSealedFileLimit = 2u << 20;            // 2 MiB read at most
inline constexpr std::size_t kStateTextLimit = (2u << 20) - (16u << 10);  // written at most
inline constexpr std::chrono::milliseconds kLockRetry{25};
inline constexpr std::chrono::seconds kLockPatience{3};

// Opens the folder under the data folder, creating it and a fresh sessions
// file when missing; a file that cannot be read is reported, never replaced.
std::expected<ChatgptSessions, ApiError> load_chatgpt_sessions(const std::filesystem::path& data_folder,
                                                               std::shared_ptr<const ChatgptContext> context);

// Takes session.lock, retrying every 25 ms: 409 "busy" once 3 s have passed
// while another holder keeps it, 503 "storage" for any other failure. The
// lock is released when the handle is dropped.
std::expected<LockFile, ApiError> lock_chatgpt_sessions(const ChatgptSessions& sessions);
// Reads, unseals and parses sessions.dpapi; 503 "storage" for a missing,
// unreadable, oversized, foreign or malformed file or another version.
std::expected<State, ApiError> read_chatgpt_state(const ChatgptSessions& sessions);
// Seals the state and replaces sessions.dpapi in one move; 503 "storage" on
// any failure, the previous file then left in place. Callers hold the lock.
std::expected<void, ApiError> write_chatgpt_state(const ChatgptSessions& sessions, const State& state);

// One locked read-change-write. `change` edits the state read under the
// lock and answers what the operation gives; its error writes nothing.
template <class Change>
auto change_chatgpt_state(const ChatgptSessions& sessions, Change&& change)
    -> decltype(change(std::declval<State&>())) {
  auto lock = lock_chatgpt_sessions(sessions);
  if (!lock) return std::unexpected(std::move(lock).error());
  auto state = read_chatgpt_state(sessions);
  if (!state) return std::unexpected(std::move(state).error());
  auto result = change(*state);
  if (!result) return result;
  if (auto written = write_chatgpt_state(sessions, *state); !written) return std::unexpected(std::move(written).error());
  return result;
}

}  // namespace elvast::chatgpt
