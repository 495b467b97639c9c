#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace tavrin {

// An output that appears under its final name only once it is complete: the
// bytes go to a hidden temporary file beside the target, which commit()
// renames into place. Dropped without commit, the temporary file is removed
// and whatever was at the target stays untouched.
class AtomicFile {
public:
    // A temporary file beside `target`, which commit() moves into place.
    static std::expected<AtomicFile, std::error_code> create(const std::filesystem::path& target);
    // A temporary file in `folder` ("." when empty) whose name is given only
    // at commit_to().
    static std::expected<AtomicFile, std::error_code> create_in(const std::filesystem::path& folder);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    ~AtomicFile();

    int fd() const { return fd_; }
    const std::filesystem::path& temp_path() const { return temp_; }
    std::error_code write(std::span<const std::uint8_t> bytes);
    std::error_code write(std::string_view text) {
        return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // Writes at an offset, leaving the file position alone.
    std::error_code write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Flushes to disk and renames over the target. Without `replace`, an
    // existing target is never overwritten: the result is then
    // std::errc::file_exists.
    std::error_code commit(bool replace);
    // Flushes to disk (once) and renames to `target`. Without `replace`, a
    // name already taken gives std::errc::file_exists and keeps the
    // temporary file, so another name can be tried; any other failure
    // removes it.
    std::error_code commit_to(const std::filesystem::path& target, bool replace);

    // Removes the temporary file; the object is then spent.
    void discard();

private:
    AtomicFile(int fd, std::filesystem::path temp, std::filesystem::path target)
        : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
    std::error_code finish();

    int fd_ = -1;
    std::filesystem::path temp_;
    std::filesystem::path target_;
};

// rename() that never replaces: -1 with errno EEXIST when anything, a link
// included, has the name.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// True when anything, a dangling symbolic link included, is at the path.
bool path_exists(const std::filesystem::path& p);

}  // namespace tavrin
