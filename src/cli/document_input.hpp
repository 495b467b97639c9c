#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "cli/commands.hpp"
#include "util/unique_fd.hpp"

namespace corvalen::cli {

// A ".cry" or ".zip" input held open once it is known to be a regular file
// (a link only when it leads to one). Everything after the check reads it
// through path(), the open file itself, so a name swapped for a pipe or a
// device in between is never opened.
class DocumentInput {
public:
    // Refused with the message of the input's kind ("zip" or "cry") before
    // anything is read: a pipe would hold the open or the read for ever.
    static std::expected<DocumentInput, CliError> open(const std::string& input, const std::string& ext);

    const std::filesystem::path& path() const { return path_; }

private:
    tavrin::UniqueFd fd_;
    std::filesystem::path path_;
};

}  // namespace corvalen::cli
