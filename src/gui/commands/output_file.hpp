#pragma once

// Output files of the file commands: written under a hidden temporary name in
// the destination folder and moved into place only once complete, so a
// failure never leaves a partial file and never destroys an existing one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/atomic_file.hpp"

namespace corvalen::gui {

class OutputFile {
public:
    // A fresh temporary file in `folder` ("." when empty).
    static std::expected<OutputFile, std::error_code> create_in(const std::filesystem::path& folder);

    int fd() const { return file_.fd(); }
    const std::filesystem::path& temp_path() const { return file_.temp_path(); }

    // Writes everything, retrying short writes.
    std::error_code write(std::span<const std::uint8_t> bytes) { return file_.write(bytes); }
    std::error_code write(std::string_view text) { return file_.write(text); }

    // Flushes and renames over `target`, replacing what is there.
    std::error_code commit_replace(const std::filesystem::path& target) { return file_.commit_to(target, true); }
    // Flushes and moves to the first candidate under which nothing exists,
    // never replacing a file: a name taken meanwhile moves on to the next.
    // file_exists when every candidate is taken.
    std::expected<std::filesystem::path, std::error_code> commit_first_free(
        const std::vector<std::filesystem::path>& candidates);

    // Removes the temporary file; the object is then spent.
    void discard() { file_.discard(); }

    tavrin::AtomicFile& file() { return file_; }

private:
    explicit OutputFile(tavrin::AtomicFile file) : file_(std::move(file)) {}

    tavrin::AtomicFile file_;
};

// Moves a finished file to the first candidate under which nothing exists,
// never replacing one: a name taken meanwhile moves on to the next.
// file_exists when every candidate is taken.
std::expected<std::filesystem::path, std::error_code> commit_first_free(
    tavrin::AtomicFile& file, const std::vector<std::filesystem::path>& candidates);

using tavrin::rename_no_replace;

}  // namespace corvalen::gui
