#pragma once

#include <string_view>

namespace tavrin {

// Reverse-domain application identifier: names the per-user folders
// (settings, web profile, certificate store) and the credential entries.
inline constexpr std::string_view kApplicationId = "org.corvalen.dovez";

}  // namespace tavrin
