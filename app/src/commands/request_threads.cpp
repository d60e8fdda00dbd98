#include "commands/request_threads.h"

namespace elvast {

// As many as a page asks at once at start (its own files, the shell's
// commands and the first screen's reads); more run on threads of their own.
constexpr std::size_t kKeptRequestThreads = 8;

WorkerPool& request_threads() {
  static auto* pool = new WorkerPool(kKeptRequestThreads);
  return *pool;
}

}  // namespace elvast
