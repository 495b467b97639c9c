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

namespace corvalen::gui {

class OutputFile {
public:
    // A fresh temporary file in `folder` ("." when empty).
    static std::expected<OutputFile, std::error_code> create_in(const std::filesystem::path& folder);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    int fd() const { return fd_; }
    const std::filesystem::path& temp_path() const { return temp_; }

    // Writes everything, retrying short writes.
    std::error_code write(std::span<const std::uint8_t> bytes);
    std::error_code write(std::string_view text) {
        return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // Flushes and renames over `target`, replacing what is there.
    std::error_code commit_replace(const std::filesystem::path& target);
    // Flushes and moves to the first candidate under which nothing exists,
    // never replacing a file: a name taken meanwhile moves on to the next.
    // file_exists when every candidate is taken.
    std::expected<std::filesystem::path, std::error_code> commit_first_free(
        const std::vector<std::filesystem::path>& candidates);

    // Removes the temporary file; the object is then spent.
    void discard();

private:
    OutputFile(int fd, std::filesystem::path temp) : fd_(fd), temp_(std::move(temp)) {}
    std::error_code finish();

    int fd_ = -1;
    std::filesystem::path temp_;
};

// rename() that never replaces: -1 with errno EEXIST when anything, a link
// included, has the name.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvalen::gui
