/*
 * Changes the output or the end flag under the mutex first and only then counts the change and
 * notifies, so that a reader woken in wait_for_output finds the new state in place.
 */
#include "devices/runs/live_run.h"

#include <algorithm>

namespace elvast::devices {

void LiveRun::append(std::string_view bytes) {
  {
    std::lock_guard guard(mutex_);
    // With 700 KiB kept, room is 324 KiB, and the rest of a longer piece is dropped.
    const std::size_t room = kLiveOutputLimit - std::min(output_.size(), kLiveOutputLimit);
    output_.append(bytes.substr(0, std::min(room, bytes.size())));
  }
  count_change();
}

void LiveRun::mark_ended() {
  {
    // Set under the lock so that a reader between its check and its wait
    // cannot miss the end.
    std::lock_guard guard(mutex_);
    ended_ = true;
  }
  count_change();
}

void LiveRun::count_change() {
  {
    std::lock_guard guard(mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

std::size_t LiveRun::output_length() const {
  std::lock_guard guard(mutex_);
  return output_.size();
}

std::string LiveRun::output_from(std::size_t offset) const {
  std::lock_guard guard(mutex_);
  if (offset >= output_.size()) return {};
  return output_.substr(offset);
}

bool LiveRun::wait_for_output(std::size_t offset, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock guard(mutex_);
  auto ready = [&] { return ended_ || output_.size() > offset; };
  while (!ready()) {
    // Rechecks after a counted change, since an append to a full buffer wakes without adding
    // output.
    const std::uint32_t noted = changes_;
    if (!changed_.wait_until(guard, deadline, [&] { return changes_ != noted; })) break;
  }
  return ready();
}

}  // namespace elvast::devices
