#pragma once
// Work named by a key that runs once at a time: whoever asks while a run of
// that key is under way waits for it and shares its outcome instead of
// starting a second one. Closing refuses new runs and waits for those under
// way, so the owner of what the work touches can end only after the work has.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.h"

namespace elvast {

class SingleFlight {
 public:
  using Outcome = Result<void, std::string>;
  using Work = std::function<Outcome()>;

  // `closed_message` is the failure of every run asked for after closing.
  explicit SingleFlight(std::string closed_message);
  // Closes: a run still under way would outlive what it reaches.
  ~SingleFlight();
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // Runs `work` on this thread, or waits for the run of `key` already under
  // way and answers its outcome.
  Outcome run(const std::string& key, const Work& work);
  // The same on a thread of its own; fails when closed or when no thread
  // could be started. The outcome is the work's own business.
  Outcome start(const std::string& key, Work work);
  // Refuses every later run and waits until none is under way, those on
  // threads of their own included. Never call it from inside a run.
  void close();
  // How many callers wait for the run of `key` under way.
  int waiting(const std::string& key);

 private:
  struct Flight {
    bool done = false;
    int waiting = 0;
    Outcome outcome;
  };

  const std::string closed_message_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  int threads_ = 0;  // started by `start` and not yet ended
  bool closed_ = false;
};

}  // namespace elvast
