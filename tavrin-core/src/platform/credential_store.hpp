#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tavrin {

// The operating system's credential store (the freedesktop Secret Service).
// A secret is named by a service and an account. There is no fallback to a
// plain file: when no Secret Service is reachable every call fails.
namespace credential_store {

// nullopt when no entry exists; an error when the store cannot be reached.
Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account);
// The same lookup, but it never asks the user: an entry in a locked
// collection is an error rather than an unlock prompt.
Result<std::optional<std::string>> get_secret_without_prompt(std::string_view service, std::string_view account);
Status set_secret(std::string_view service, std::string_view account, std::string_view secret);
// Removing an entry that does not exist succeeds.
Status delete_secret(std::string_view service, std::string_view account);

}  // namespace credential_store
}  // namespace tavrin
