/*
 * Keeps a list of timed checks that the waiting thread polls. Adding a check returns a scope whose
 * end removes it by id; run_due runs what is due and until_next tells how long the wait may last.
 */
#include "chat/chatgpt/wire/call_watch.h"

#include <algorithm>

namespace elvast::chatgpt {

CallWatch::Scope::~Scope() {
  // A moved-from scope has no watch, so only the new owner removes the entry.
  if (!watch_) return;
  watch_->entries_.remove_if([this](const Entry& entry) { return entry.id == id_; });
}

CallWatch::Scope CallWatch::every(std::chrono::milliseconds interval, Check check) {
  const std::uint64_t id = next_id_++;
  entries_.push_back(Entry{id, interval, clock_.now(), std::move(check)});
  return Scope(this, id);
}

CallWatch::Scope CallWatch::after(std::chrono::milliseconds delay, Check check) {
  const std::uint64_t id = next_id_++;
  entries_.push_back(Entry{id, delay, clock_.now() + delay, std::move(check)});
  return Scope(this, id);
}

std::optional<ApiError> CallWatch::run_due() {
  const Clock::Instant now = clock_.now();
  for (Entry& entry : entries_) {
    if (now < entry.next) continue;
    // Counted from now, so missed turns are not made up: a 100 ms check looked at 350 ms late next
    // runs 100 ms from now.
    entry.next = now + entry.interval;
    if (auto error = entry.check()) return error;
  }
  return std::nullopt;
}

std::chrono::milliseconds CallWatch::until_next() const {
  const Clock::Instant now = clock_.now();
  auto next = std::chrono::milliseconds::max();
  for (const Entry& entry : entries_) {
    if (entry.next <= now) return std::chrono::milliseconds::zero();
    // Rounded up, so a wait of this length does not end just before the check is due.
    next = std::min(next, std::chrono::ceil<std::chrono::milliseconds>(entry.next - now));
  }
  return next;
}

}  // namespace elvast::chatgpt
