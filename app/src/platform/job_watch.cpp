/*
 * Kills a job's placement as soon as its keeper process ends. Callers register a keeper and get
 * back a number; one detached thread per process sleeps in epoll on the pidfds, looks the number
 * up in a map and calls `kill` on the placement if it still exists. A mutex guards the map, which
 * both callers and that thread change, and a watch fires at most once.
 */
#include "platform/job_watch.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "platform/job_placement.h"

namespace elvast {
namespace {

class KeeperWatch {
 public:
  // Deliberately leaked: jobs may be stopped from static destructors. A
  // process forked from this one has no watching thread and shares the epoll
  // set, so it makes its own.
  static KeeperWatch& instance() {
    static std::mutex guard;
    static KeeperWatch* current = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(guard);
    if (current == nullptr || owner != ::getpid()) {
      current = new KeeperWatch;
      owner = ::getpid();
    }
    return *current;
  }

  int add(pid_t keeper, std::weak_ptr<JobPlacement> placement) {
    if (epoll_ < 0) return -1;
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, keeper, 0));
    if (process < 0) return -1;
    // Held until the entry is stored: a keeper that has already ended makes the pidfd readable at
    // once, and `serve` must then find its entry.
    std::lock_guard lock(mutex_);
    const int watch = next_watch_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<std::uint64_t>(watch);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, process, &event) != 0) {
      ::close(process);
      return -1;
    }
    watched_[watch] = {process, std::move(placement)};
    return watch;
  }

  void remove(int watch) {
    std::lock_guard lock(mutex_);
    forget(watch);
  }

 private:
  struct Watched {
    int process;  // the keeper's pidfd: readable once it has ended
    std::weak_ptr<JobPlacement> placement;
  };

  KeeperWatch() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    // Started in the body, when the members declared after `epoll_` are built too.
    if (epoll_ >= 0) std::thread([this] { serve(); }).detach();
  }

  // With the lock held.
  void forget(int watch) {
    auto found = watched_.find(watch);
    if (found == watched_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second.process, nullptr);
    ::close(found->second.process);
    watched_.erase(found);
  }

  void serve() {
    ::pthread_setname_np(::pthread_self(), "job-watch");
    epoll_event events[16];
    for (;;) {
      const int count = ::epoll_wait(epoll_, events, 16, -1);
      // A failed wait gives -1, so this loop is skipped and the wait starts again.
      for (int i = 0; i < count; ++i) {
        const int watch = static_cast<int>(events[i].data.u64);
        std::shared_ptr<JobPlacement> placement;
        {
          std::lock_guard lock(mutex_);
          auto found = watched_.find(watch);
          // Removed between the wait and the lock; numbers count up, so a late event for watch 3
          // cannot hit a newer watch 4.
          if (found == watched_.end()) continue;
          placement = found->second.placement.lock();
          forget(watch);
        }
        // Called without the lock, so a slow kill does not hold up `add` or `remove`.
        if (placement) placement->kill();
      }
    }
  }

  const int epoll_;
  std::mutex mutex_;
  int next_watch_ = 0;
  std::map<int, Watched> watched_;
};

}  // namespace

int watch_keeper(pid_t keeper, std::weak_ptr<JobPlacement> placement) {
  return KeeperWatch::instance().add(keeper, std::move(placement));
}

void stop_watching_keeper(int watch) {
  if (watch >= 0) KeeperWatch::instance().remove(watch);
}

}  // namespace elvast
