#pragma once
// Removing the disposable copy of a release's data that a verification made,
// in one transaction on the account's Memory store. Only a branch whose role
// is "scratch" and from which nothing was forked goes.
#include <expected>
#include <string_view>

#include "core/api_error.h"

namespace elvast::memory {
class MemoryStore;
}

namespace elvast::delivery {

// 404 "That verification branch is not in this Memory.", 409 "Only disposable
// verification data can be removed.", 409 "Verification data with
// descendants is retained.", or the store's 500.
std::expected<void, ApiError> remove_scratch_branch(memory::MemoryStore& store, std::string_view branch_id);

}  // namespace elvast::delivery
