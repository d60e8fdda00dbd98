/*
 * Looks up and keeps checked file contents under one mutex, handing out shared pointers so that
 * callers read the bytes after the lock is gone.
 */
#include "delivery/runtime/verified_files.h"

namespace elvast::delivery {

std::shared_ptr<const std::string> VerifiedFiles::find(const std::string& path) const {
  std::lock_guard guard(mutex_);
  const auto found = files_.find(path);
  return found == files_.end() ? nullptr : found->second;
}

void VerifiedFiles::keep(const std::string& path, std::shared_ptr<const std::string> bytes) {
  std::lock_guard guard(mutex_);
  // The first copy of a path stays, and a file that would pass the limit is skipped without a
  // word: with 30 MiB kept, a 3 MiB file is not.
  if (files_.contains(path) || bytes_ + bytes->size() > kMaxBytes) return;
  bytes_ += bytes->size();
  files_.emplace(path, std::move(bytes));
}

}  // namespace elvast::delivery
