#pragma once
// The Memory context: what requests on the `memory` scheme may use of the
// profile's Memory. Start-up assembles it once; request threads share it.
#include <memory>

#include "core/json.h"
#include "memory/store/memory_store.h"
#include "memory/store/memory_sync_api.h"

namespace elvast {

struct MemoryServices {
  Json local_account;  // {id, email: null, displayName, local: true, workspace: {name}}
  std::shared_ptr<memory::MemoryStore> store;
  // None until Memory sync is part of this program; its routes then say so.
  std::shared_ptr<memory::MemorySyncApi> sync;
};

}  // namespace elvast
