#include "thread_footprint.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

namespace safeurl::checker {

void limit_thread_footprint() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  mallopt(M_ARENA_MAX, kMallocArenas);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) {
    pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
#endif
}

int jobs_that_fit(int jobs) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return jobs;
  constexpr rlim_t kOtherThreads = 3;  // the reader, the spare and the layer's
  const rlim_t threads = limit.rlim_cur / 3 / kThreadStackBytes;
  if (threads <= kOtherThreads) return 1;
  return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(jobs), threads - kOtherThreads));
}

}  // namespace safeurl::checker
