#pragma once

namespace tavrin {

// Keeps the process's memory (passwords, keys, the session token) out of
// core files and away from other processes of the same user: the core size
// limit is set to 0 and the process is marked not dumpable. Called once at
// start, before any thread. False when either step failed.
bool forbid_core_dumps() noexcept;

}  // namespace tavrin
