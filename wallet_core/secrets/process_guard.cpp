/*
 * Applies two separate kernel limits and tries the second even when the first is refused, then
 * combines both results.
 */
#include "wallet_core/secrets/process_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace wallet {

bool disable_core_dumps() noexcept {
  const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  const rlimit none{0, 0};
  const bool no_core = ::setrlimit(RLIMIT_CORE, &none) == 0;
  return undumpable && no_core;
}

}  // namespace wallet
