/*
 * Blocks SIGPIPE for the calling thread from constructor to destructor; consume_own_signal has to
 * run before the destructor, because a signal still pending is delivered once the restored mask
 * lets it through.
 */
#include "util/sigpipe_block.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace tavrin {

SigpipeBlock::SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
}

SigpipeBlock::~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void SigpipeBlock::consume_own_signal() {
    if (was_pending_) return;
    const timespec zero{};
    // The zero timeout makes this a poll: with nothing pending it fails with EAGAIN and the loop
    // ends.
    while (sigtimedwait(&pipe_set_, nullptr, &zero) == -1 && errno == EINTR) {
    }
}

}  // namespace tavrin
