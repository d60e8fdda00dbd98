/*
 * Stores the connection's state as one sealed file and hands out the lock that orders changes to
 * it. Reading goes from bounded bytes through unsealing and parsing to a version check; writing
 * goes from text through a size check and sealing to an atomic replacement. Neither takes the lock
 * itself, so a caller that reads in order to write must hold it across both, as loading does while
 * it looks for the file and creates it.
 */
#include "chat/chatgpt/chatgpt_sessions.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/atomic_file.h"

namespace elvast::chatgpt {
namespace {

constexpr std::string_view kSessionsFile = "sessions.dpapi";
constexpr std::string_view kLockFile = "session.lock";

std::filesystem::path sessions_file(const ChatgptSessions& sessions) { return sessions.folder / kSessionsFile; }

ApiError storage() { return chatgpt_error("storage"); }

// At most one byte more than the limit, so an oversized file is seen as such
// without reading it whole.
std::expected<std::string, ApiError> read_sealed(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(storage());
  std::string bytes(kSealedFileLimit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so only
  // badbit counts as a failure. The length comes from gcount: a file of exactly 2097152 bytes
  // passes, while a larger one fills the extra byte and is refused.
  if (in.bad()) return std::unexpected(storage());
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kSealedFileLimit) return std::unexpected(storage());
  return bytes;
}

}  // namespace

std::uint64_t unix_now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Without the check, -1 would turn into the largest 64-bit value and every expiry would seem
  // long past.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::expected<LockFile, ApiError> lock_chatgpt_sessions(const ChatgptSessions& sessions) {
  Clock& clock = sessions.clock();
  const Clock::Instant start = clock.now();
  for (;;) {
    auto lock = try_lock_file(sessions.folder / kLockFile);
    if (lock) return std::move(*lock);
    if (!lock.error().busy) return std::unexpected(storage());
    // Looked at only after a failed try, so at least one try is made. With steps of 25 ms, 120
    // sleeps make 3000 ms and the 121st try is the last.
    if (clock.now() - start >= kLockPatience) return std::unexpected(chatgpt_error("busy"));
    clock.sleep_for(kLockRetry);
  }
}

std::expected<State, ApiError> read_chatgpt_state(const ChatgptSessions& sessions) {
  auto sealed = read_sealed(sessions_file(sessions));
  if (!sealed) return std::unexpected(std::move(sealed).error());
  auto text = sessions.context->sealer.unseal(*sealed);
  if (!text) return std::unexpected(storage());
  auto state = parse_chatgpt_state(*text);
  if (!state) return std::unexpected(std::move(state).error());
  if (state->version != kStateVersion) return std::unexpected(storage());
  return std::move(*state);
}

std::expected<void, ApiError> write_chatgpt_state(const ChatgptSessions& sessions, const State& state) {
  auto text = chatgpt_state_text(state);
  if (!text) return std::unexpected(std::move(text).error());
  // The limit lies 16 KiB below what read_sealed accepts, which leaves room for what sealing adds.
  // A larger file could be written but not read again.
  if (text->size() > kStateTextLimit) return std::unexpected(storage());
  auto sealed = sessions.context->sealer.seal(*text);
  if (!sealed) return std::unexpected(storage());
  // Only this user may read the file, sealed or not.
  if (!write_file_atomically(sessions_file(sessions), *sealed, 0600)) return std::unexpected(storage());
  return {};
}

std::expected<ChatgptSessions, ApiError> load_chatgpt_sessions(const std::filesystem::path& data_folder,
                                                               std::shared_ptr<const ChatgptContext> context) {
  ChatgptSessions sessions{data_folder / "chat" / "chatgpt", std::move(context)};
  std::error_code error;
  std::filesystem::create_directories(sessions.folder, error);
  if (error) return std::unexpected(storage());
  // Held until the function returns. Without it two processes could both find no file, and the
  // slower one would put a fresh state over what the other had saved since.
  auto lock = lock_chatgpt_sessions(sessions);
  if (!lock) return std::unexpected(std::move(lock).error());
  const bool exists = std::filesystem::exists(sessions_file(sessions), error);
  if (error) return std::unexpected(storage());
  if (exists) {
    // Read only to find out now whether the file is usable; the state itself is dropped, as later
    // operations read it anew.
    if (auto state = read_chatgpt_state(sessions); !state) return std::unexpected(std::move(state).error());
  } else if (auto written = write_chatgpt_state(sessions, new_chatgpt_state()); !written) {
    return std::unexpected(std::move(written).error());
  }
  return sessions;
}

}  // namespace elvast::chatgpt
