#pragma once
// Holding a page's look for changes on a request's thread: nothing wakes the
// wait when a store changes (another process's commit cannot), so it takes
// the store's tag again every few seconds, each look a read of no table.
#include <algorithm>
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "threads/clock.h"

namespace elvast {

// How often a held wait takes the tag again: a change is seen well within
// the few seconds a page would otherwise look every, and each look, a
// thread woken on a computer at rest with cold caches, costs about a tenth
// of a millisecond.
inline constexpr std::chrono::milliseconds kChangeLookEvery{3000};

// Waits while `take_tag()` (giving an expected text) still gives `seen`, for
// at most `longest` or until `stop` is requested; gives the tag last taken,
// which is `seen` when nothing changed, or the failure to take it.
template <class TakeTag>
auto wait_for_change(TakeTag&& take_tag, std::string_view seen, std::chrono::milliseconds longest,
                     const std::stop_token& stop, Clock& clock) -> std::invoke_result_t<TakeTag&> {
  const Clock::Instant deadline = clock.now() + longest;
  for (;;) {
    auto tag = take_tag();
    if (!tag) return tag;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (*tag != seen || left.count() <= 0) return tag;
    if (!clock.sleep_unless_stopped(std::min(kChangeLookEvery, left), stop)) return tag;
  }
}

}  // namespace elvast
