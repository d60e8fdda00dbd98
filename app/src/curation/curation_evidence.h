#pragma once
// The curator's evidence for one run: the new messages of the conversations
// the curator takes part in and the Memory changes made by anyone else, as
// short dated lines that name message and record ids the curator can cite,
// with statistics of what was written and what was left out. The evidence is
// bounded (60 messages, 80 changes, clipped texts, 28,000 bytes of lines), so
// a review after a long absence costs no more than one after a short one.
#include <expected>
#include <string>

#include "core/api_error.h"
#include "core/json.h"
#include "curation/curation_run.h"
#include "memory/store/memory_store.h"

namespace elvast::curation {

struct CurationEvidence {
  std::string text;  // may be empty: nothing to review
  Json stats;        // {conversations, events, messages, omitted}
};

// Reads the run's ranges under the store's lock, without a transaction.
std::expected<CurationEvidence, ApiError> build_curation_evidence(memory::MemoryStore& store, const CurationRun& run);

}  // namespace elvast::curation
