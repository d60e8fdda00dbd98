#pragma once
// The threads that answer the pages' scheme requests and their commands
// that wait. A page at start, or a tab looking for changes, asks several
// things at once and then nothing for seconds: the threads of one burst
// serve the next instead of each request starting and ending one of its own.
#include "threads/worker_pool.h"

namespace elvast {

// One pool for the whole program; it is never destroyed, since a request may
// still be answered while the program ends.
WorkerPool& request_threads();

}  // namespace elvast
