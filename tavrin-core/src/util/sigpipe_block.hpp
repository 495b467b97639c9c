#pragma once

#include <signal.h>

namespace tavrin {

// Keeps a write to a pipe or socket whose reader has gone from killing the
// process, without touching the process-wide SIGPIPE disposition: the signal
// is blocked for this thread while the guard lives, and a SIGPIPE raised by
// this thread's own writes is consumed before the mask is restored.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    // Takes away a SIGPIPE that our own writes raised; one that was already
    // pending before the guard is left for its owner.
    void consume_own_signal();

private:
    sigset_t pipe_set_;
    sigset_t old_;
    bool was_pending_ = false;
};

}  // namespace tavrin
