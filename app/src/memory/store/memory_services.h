#pragma once
// The Memory context: what requests on the `memory` scheme may use of the
// profile's Memory. Start-up assembles it once; request threads share it.
#include <memory>
#include <stop_token>

#include "core/json.h"
#include "memory/store/memory_store.h"
#include "memory/store/memory_sync_api.h"
#include "threads/clock.h"

namespace elvast {

struct MemoryServices {
  Json local_account;  // {id, email: null, displayName, local: true, workspace: {name}}
  std::shared_ptr<memory::MemoryStore> store;
  // None until Memory sync is part of this program; its routes then say so.
  std::shared_ptr<memory::MemorySyncApi> sync;
  // Requested as the program ends: a page's wait for a change, held open on
  // a request's thread with everything that request holds, ends at once.
  std::stop_source ending;
  // The time source of those waits.
  Clock* clock = &system_clock();
};

}  // namespace elvast
