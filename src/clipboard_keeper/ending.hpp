#pragma once

// How the clipboard keeper lets its tool go, named on its command line:
// shared by the keeper and the copy that starts it.

#include <optional>
#include <string_view>

namespace corvalen::clipboard {

enum class Ending {
    // X11: the keeper gives the selection up first, so that the tool answers
    // every paste already asked of it and then ends by itself.
    ReleaseSelection,
    // The tool is asked to end (a Wayland source that dies closes its pastes).
    Signal,
};

constexpr std::string_view ending_name(Ending ending) {
    switch (ending) {
        case Ending::ReleaseSelection:
            return "release-selection";
        case Ending::Signal:
            return "signal";
    }
    return {};
}

constexpr std::optional<Ending> ending_named(std::string_view name) {
    for (Ending e : {Ending::ReleaseSelection, Ending::Signal})
        if (ending_name(e) == name) return e;
    return std::nullopt;
}

// The keeper's file name, beside the program or in its private library folder.
inline constexpr std::string_view kKeeperName = "corvalen-vault-clipboard";

}  // namespace corvalen::clipboard
