#pragma once
// Starting the program's plain threads: each does one job with the handles it
// was given, carries its catalogue name when it has one, and is detached
// unless its starter waits for it.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>

namespace elvast {

// Thread names of the catalogue; every other thread is unnamed.
inline constexpr std::string_view kChatTurnsThread = "chat-turns";
inline constexpr std::string_view kReleaseRequestThread = "release-request";
inline constexpr std::string_view kDevicesRunThread = "devices-run";
inline constexpr std::string_view kChatgptSigninThread = "chatgpt-signin";
inline constexpr std::string_view kClaudeStdoutThread = "claude-stdout";
inline constexpr std::string_view kClaudeStderrThread = "claude-stderr";
inline constexpr std::string_view kFixtureGuestThread = "fixture-guest";
inline constexpr std::string_view kSandboxSessionThread = "sandbox-session";
inline constexpr std::string_view kSandboxControlThread = "sandbox-control";
std::string job_thread_name(std::string_view job_id);          // "job-<id>"
std::string release_thread_name(unsigned port);                // "release-<port>"

// The operating system keeps 15 bytes of a thread name: the name cut there,
// never inside a UTF-8 sequence.
std::string os_thread_name(std::string_view name);

// Runs `body`; an exception escaping it is told on the error output under the
// thread's name (or "(unnamed)") and goes no further.
void run_guarded(const std::optional<std::string>& name, const std::function<void()>& body);

// Starts a detached thread. Fails with the system's reason when the thread
// cannot be created; the starter ends the work it meant for it. An exception
// escaping a body ends only its own thread, told on the error output with the
// thread's name.
std::expected<void, std::string> start_detached_thread(std::optional<std::string> name, std::function<void()> body);

// Starts a joinable thread with the name (the default stack size).
std::expected<std::thread, std::string> start_joinable_thread(std::optional<std::string> name,
                                                              std::function<void()> body);

// Starts a thread with the name whose owner ends it: the thread's destructor
// requests the stop `body` watches and waits for it to return.
std::expected<std::jthread, std::string> start_stoppable_thread(std::optional<std::string> name,
                                                                std::function<void(std::stop_token)> body);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it.
// Fails only when the thread cannot be created.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// The name this thread carries in the operating system ("" when none).
std::string current_thread_name();

// Gives the calling thread another name, for a thread whose job changes.
void rename_this_thread(std::string_view name);

}  // namespace elvast
