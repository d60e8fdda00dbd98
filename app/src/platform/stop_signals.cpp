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

}  // namespace

void take_stop_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t set = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch, set).detach();
  });
}

void on_stop_signal(std::function<void()> handler) {
  auto& signals = stop_signals();
  std::lock_guard lock(signals.mutex);
  signals.handler = std::move(handler);
}

}  // namespace elvast
