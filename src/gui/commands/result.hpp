#pragma once

// What command bodies give back. They never write replies themselves: the
// dispatcher turns these values into the page's answer.

#include <expected>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace corvalen::gui {

// A command's value (a reply record or a bare value), or the text with which
// the call is rejected.
template <class T>
using CommandResult = std::expected<T, std::string>;

// The answer of a file command whose input is not a regular file.
inline constexpr std::string_view kNotRegularInput =
    "Not a regular file: a folder, device, pipe or socket is never read";

// A failure that a reply record reports in its errorKey and errorMessage.
struct CommandError {
    std::string key;
    std::string message;
};

inline CommandError command_error_of(const tavrin::TavrinError& e) {
    return {tavrin::get_error_key(e), tavrin::format_error_message(e)};
}

}  // namespace corvalen::gui
