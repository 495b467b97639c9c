#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tavrin {

// The operating system's credential store (the freedesktop Secret Service).
// A secret is named by a service and an account. There is no fallback to a
// plain file: when no Secret Service is reachable every call fails.
namespace credential_store {

// How long one call may wait for the Secret Service before it gives up and
// fails: a daemon that hangs, dies or never replies, or a prompt nobody
// answers, must not hold a thread for the D-Bus timeouts (50 s and more per
// call) or for good. The work runs on a thread of its own and the caller
// stops waiting at the limit; an unlock prompt still on screen then is left
// to the user (cancelling it crashes some keyring daemons) and what the call
// would have done after it is dropped.
inline constexpr std::chrono::milliseconds kCallTimeLimit{20'000};

// Within its lifetime, all calls on this thread share one budget: once it is
// spent they fail at once. The window's synchronous commands use it so that
// they answer in bounded time whatever the Secret Service does.
class TimeBudget {
public:
    explicit TimeBudget(std::chrono::milliseconds budget);
    ~TimeBudget();
    TimeBudget(const TimeBudget&) = delete;
    TimeBudget& operator=(const TimeBudget&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> outer_;
};

// Failures carry their own kinds: KeyringLocked (an entry that exists but is,
// or stayed, locked: a prompt dismissed), KeyringTimeout (no answer in time),
// KeyringUnavailable (no Secret Service on the bus); Io for anything else.

inline bool is_keyring_failure(const TavrinError& e) {
    return e == ErrorKind::KeyringLocked || e == ErrorKind::KeyringTimeout || e == ErrorKind::KeyringUnavailable;
}

// nullopt when no entry exists; an error when the store cannot be reached. A
// locked entry asks the user to unlock it, and is KeyringLocked when it stays
// locked: never "no entry". While an unlock prompt of an earlier call is
// still on screen no second one is shown: the call waits for that one.
Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account);
// The same lookup, but it never asks the user: an entry in a locked
// collection is KeyringLocked rather than an unlock prompt.
Result<std::optional<std::string>> get_secret_without_prompt(std::string_view service, std::string_view account);
// Every entry of the service and account, one per collection that holds
// one; an entry whose collection is locked has no secret. Never asks.
Result<std::vector<std::optional<std::string>>> get_all_secrets_without_prompt(std::string_view service,
                                                                               std::string_view account);
// Asks once to unlock the collections that hold locked entries of the
// service and account (or waits for the prompt of an earlier call). Success
// when none is locked; KeyringLocked when the prompt was dismissed.
Status unlock_entries(std::string_view service, std::string_view account);
// A locked default collection is unlocked first, as get_secret does.
Status set_secret(std::string_view service, std::string_view account, std::string_view secret);
// Removing an entry that does not exist succeeds; an entry in a locked
// collection is an error (no unlock prompt) and nothing is removed.
Status delete_secret(std::string_view service, std::string_view account);

}  // namespace credential_store
}  // namespace tavrin
