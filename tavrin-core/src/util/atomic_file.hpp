#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include "util/signal_cleanup.hpp"
#include "util/write_back.hpp"

namespace tavrin {

// An output that appears under its final name only once it is complete: the
// bytes go to a temporary file beside the target, which commit() moves into
// place. Dropped without commit, the temporary file goes and whatever was at
// the target stays untouched.
//
// The temporary file has no name where the file system allows it (O_TMPFILE,
// linked in at commit), so even a killed process leaves nothing behind
// except in the instant of a replacement, when it is linked in under a
// hidden name to be renamed over the target. Elsewhere it is a hidden
// ".corvalen-partial-XXXXXX", removed also when a stop signal (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) ends the process. Either is mode 0600 until it
// has the target's name, and locked while this object holds it: making a
// temporary in a folder first removes the unlocked ones of this user, which
// a killed run left.
//
// What write() and write_at() write goes to the device while more follows
// (WriteBack), so commit() waits only for the tail; write_held_at() leaves
// its bytes in the page cache, for bytes that move again before commit().
//
// Only a regular file is ever replaced: a target that is a link, folder,
// device, pipe or socket gives OutputError::not_regular_file.
class AtomicFile {
public:
    // A temporary file beside `target`, which commit() moves into place.
    // Refused before anything is created when `target` exists and is not a
    // regular file.
    static std::expected<AtomicFile, std::error_code> create(const std::filesystem::path& target);
    // A temporary file in `folder` ("." when empty) whose name is given only
    // at commit_to().
    static std::expected<AtomicFile, std::error_code> create_in(const std::filesystem::path& folder);
    // As create_in, always with a named temporary file (temp_path()).
    static std::expected<AtomicFile, std::error_code> create_named_in(const std::filesystem::path& folder);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    ~AtomicFile();

    int fd() const { return fd_; }
    // The temporary file's name; empty when it has none.
    const std::filesystem::path& temp_path() const { return temp_; }
    std::error_code write(std::span<const std::uint8_t> bytes);
    std::error_code write(std::string_view text) {
        return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // Writes at an offset, leaving the file position alone.
    std::error_code write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // As write_at, without handing the bytes to the device early: written
    // there now, bytes that are moved or cut off before commit() would reach
    // the device twice.
    std::error_code write_held_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Moves `length` bytes at `from` down to `to` and cuts the file off
    // behind them, handing them to the device as write_at() does. In pieces
    // no longer than `from - to`, which never overlap; in the kernel where it
    // can.
    std::error_code move_down(std::uint64_t from, std::uint64_t to, std::uint64_t length);
    // Flushes to disk and renames over the target. Without `replace`, an
    // existing target is never overwritten: the result is then
    // std::errc::file_exists.
    std::error_code commit(bool replace);
    // Flushes to disk (once) and moves to `target`. Without `replace`, a
    // name already taken gives std::errc::file_exists and keeps the
    // temporary file, so another name can be tried; any other failure
    // removes it. With `replace`, a target that is not a regular file is
    // refused (OutputError::not_regular_file) and left as it is, and a
    // regular file there hands its owner, group and permission bits on.
    std::error_code commit_to(const std::filesystem::path& target, bool replace);

    // Removes the temporary file; the object is then spent.
    void discard();

private:
    AtomicFile(int fd, std::filesystem::path temp) : fd_(fd), temp_(std::move(temp)) {}
    static std::expected<AtomicFile, std::error_code> create_named(const std::filesystem::path& dir);
    std::error_code finish(const struct stat* replaced);
    std::error_code set_mode();
    std::error_code link_anonymous(const std::filesystem::path& target, bool replace);

    int fd_ = -1;
    bool flushed_ = false;
    mode_t mode_ = 0600;
    std::filesystem::path temp_;
    ListedPath listed_;
    std::filesystem::path target_;
    WriteBack write_back_;
};

enum class OutputError { not_regular_file = 1 };
const std::error_category& output_category();
std::error_code make_error_code(OutputError e);

// Empty when `target` may be replaced: nothing is there, or a regular file.
// OutputError::not_regular_file for a link, folder, device, pipe or socket.
std::error_code check_replaceable(const std::filesystem::path& target);

// rename() that never replaces: -1 with errno EEXIST when anything, a link
// included, has the name.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// True for the errors of a file system that has no RENAME_NOREPLACE (FUSE,
// NFS, 9p): the caller then needs another way that never replaces.
bool rename_flags_refused(int error);

// True when anything, a dangling symbolic link included, is at the path.
bool path_exists(const std::filesystem::path& p);

}  // namespace tavrin

template <>
struct std::is_error_code_enum<tavrin::OutputError> : std::true_type {};
