/*
 * Turns off core dumps through two independent process settings, trying the second even when the
 * first fails.
 */
#include "util/no_core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace tavrin {

bool forbid_core_dumps() noexcept {
    const rlimit none{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool hidden = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && hidden;
}

}  // namespace tavrin
