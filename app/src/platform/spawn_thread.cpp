#include "platform/spawn_thread.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace elvast {
namespace {

class SpawnThread {
 public:
  // Deliberately leaked and detached: the thread must outlive every other
  // thread, static destructors included. A process forked from this one has
  // no spawn thread (fork copies only the calling thread), so it gets its own.
  static SpawnThread& instance() {
    static std::mutex guard;
    static SpawnThread* current = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(guard);
    if (current == nullptr || owner != ::getpid()) {
      current = new SpawnThread;
      owner = ::getpid();
      std::thread([serving = current] { serving->serve(); }).detach();
    }
    return *current;
  }

  void run(const std::function<void()>& task) {
    std::packaged_task<void()> packaged([&task] { task(); });
    auto done = packaged.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(packaged));
    }
    wake_.notify_one();
    done.get();
  }

 private:
  void serve() {
    ::pthread_setname_np(::pthread_self(), "child-spawn");
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !tasks_.empty(); });
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
};

}  // namespace

void run_on_spawn_thread(const std::function<void()>& task) { SpawnThread::instance().run(task); }

}  // namespace elvast
