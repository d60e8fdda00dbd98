#pragma once
// A curation review on the runner's chat-turns thread: the curator reads what
// changed since its last review and records what matters with its Memory and
// feed tools over ChatGPT. A review claimed here always ends through
// `finish_curation_run`, and only a review that ends "done" moves the
// account's cursor past what it covered.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "chat/runner/runner_context.h"
#include "core/json.h"
#include "curation/curation_run.h"
#include "threads/clock.h"

namespace elvast::chat {

inline constexpr std::string_view kInterruptedReviewMessage =
    "The runner stopped before this review finished; the next review covers the same changes.";

// Reviews left running by a runner that died (no pid, or another process's)
// become "interrupted"; errors are dropped, as the next start tries again.
void interrupt_orphaned_reviews(const ChatRunnerContext& context, std::uint32_t process_id);

// The oldest queued review of the account, now running under this process;
// none when nothing is queued or the claim failed.
std::optional<curation::CurationRun> claim_review(const ChatRunnerContext& context, std::uint32_t process_id);

// Runs a claimed review to its recorded end.
void run_curation_review(const ChatRunnerContext& context, const curation::CurationRun& run, Clock& clock);

// Ends the run whatever state it holds now; "done" also moves the cursor
// forward (never back). Store errors are dropped; the log line is written.
void finish_curation_run(const ChatRunnerContext& context, const curation::CurationRun& run, std::string_view state,
                         std::string_view message, const Json& outputs, const Json& usage);

// Whether the person cancelled the review (its row reads "canceled"); once
// seen, the flag stays raised.
bool poll_review_cancel(std::atomic<bool>& cancel, memory::MemoryStore& store, std::string_view run_id);

}  // namespace elvast::chat
