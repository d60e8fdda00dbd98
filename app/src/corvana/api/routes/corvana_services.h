#pragma once
// The context every request of the Corvana window is answered with: built
// once at start-up after the stores are open, held by App, and handed to
// each request thread as a shared handle.
#include <memory>

#include "core/json.h"
#include "corvana/api/routes/corvana_neighbours.h"
#include "corvana/store/corvana_store.h"

namespace elvast {

struct CorvanaServices {
  // {id, email: null, displayName, local: true, workspace: {name}} of the local profile.
  Json session;
  std::shared_ptr<corvana::CorvanaStore> store;
  std::shared_ptr<corvana::CorvanaRuns> runs;                  // absent without the devices part
  std::shared_ptr<corvana::CorvanaDelivery> delivery;          // absent without the delivery service
  std::shared_ptr<corvana::CorvanaDataBranches> data_branches;  // absent without Local Memory
};

// The session object of a local profile.
Json corvana_session(std::string_view profile_id, std::string_view display_name);

}  // namespace elvast
