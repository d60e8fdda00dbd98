#include "platform/stop_signals.h"

#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace elvast {
namespace {

struct StopSignals {
  std::mutex mutex;
  std::function<void()> handler;
  bool handled = false;
};

StopSignals& stop_signals() {
  static StopSignals signals;
  return signals;
}

sigset_t stop_signal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGHUP);
  return set;
}

// The handler of the first signal, or none when the process must end now.
std::function<void()> take_handler() {
  auto& signals = stop_signals();
  std::lock_guard lock(signals.mutex);
  if (signals.handled || !signals.handler) return nullptr;
  signals.handled = true;
  return signals.handler;
}

[[noreturn]] void watch(sigset_t set) {
  while (true) {
    int signal_number = 0;
    if (::sigwait(&set, &signal_number) != 0) continue;
    auto handler = take_handler();
    if (!handler) ::_exit(128 + signal_number);
    handler();
  }
}

// A thread that libraries started while they were loaded, before any code of
// ours ran, never had the signals blocked; one landing there is handed on to
// the watcher, which takes it as if it had come straight to it.
pthread_t watcher_thread;

void hand_to_watcher(int signal_number) { ::pthread_kill(watcher_thread, signal_number); }

}  // namespace

void take_stop_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t set = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread watcher(watch, set);
    watcher_thread = watcher.native_handle();
    watcher.detach();
    struct sigaction action {};
    action.sa_handler = hand_to_watcher;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
  });
}

void on_stop_signal(std::function<void()> handler) {
  auto& signals = stop_signals();
  std::lock_guard lock(signals.mutex);
  signals.handler = std::move(handler);
}

}  // namespace elvast
