/*
 * Reads one password line from a file or standard input and shapes it for encryption or
 * decryption. The descriptor is checked before a byte is consumed, then bytes are gathered up to
 * the first newline or the end of input. Checks shared by both uses follow, and the last part
 * splits by use: encryption refuses or strips what it can't accept, while decryption may return
 * two candidates to try.
 */
#include "cli/password_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/terminal.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace corvalen::cli {
namespace {

// What a message names as its subject: standard input is no file.
std::string subject(const std::string& name) {
    return name == "-" ? "Standard input (--password-file -)" : "Password file '" + name + "'";
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string failed(const std::string& name, int error) {
    const std::string what = name == "-" ? "standard input" : "password file '" + name + "'";
    return "Failed to read " + what + ": " + std::strerror(error);
}

}  // namespace

std::expected<PasswordFromFile, std::string> read_password_file(const std::string& name, PasswordUse use) {
    const bool from_stdin = name == "-";
    int fd = from_stdin ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(failed(name, errno));
    // Holding -1 for standard input keeps descriptor 0 open for whatever reads it afterwards.
    tavrin::UniqueFd closer(from_stdin ? -1 : fd);
    if (::isatty(fd))
        return std::unexpected(subject(name) + " is a terminal; leave out --password-file to be asked without echo");
    PasswordFromFile read;
    struct stat st {};
    // A read-only open succeeds on a directory, so it is turned away here with the text a failed
    // read would give.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(failed(name, EISDIR));
    if (!from_stdin && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        read.warning = "Warning: password file '" + name +
                       "' can be read by other users; make it readable by its owner only (chmod 600)";

    auto& line = read.password.str();
    line.reserve(256);
    // Byte by byte: nothing past the line is taken from a shared input.
    unsigned char c = 0;
    bool ended = false;
    while (!ended) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since the wipe could change errno before the message is built.
            const int error = errno;
            tavrin::secure_wipe(&c, 1);
            return std::unexpected(failed(name, error));
        }
        if (n == 0) break;
        // Tested before the length, so a line of exactly kPasswordLineLimit bytes still passes; a
        // "\r" before the newline counts towards that limit.
        if (c == '\n') {
            ended = true;
        } else if (line.size() == kPasswordLineLimit) {
            tavrin::secure_wipe(&c, 1);
            return std::unexpected(subject(name) + " holds a first line longer than " +
                                   std::to_string(kPasswordLineLimit) + " bytes");
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    tavrin::secure_wipe(&c, 1);
    // Only a "\r" followed by "\n" is a line end: "abc\r\n" gives "abc", but "abc\r" at the end of
    // input keeps all four bytes.
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return std::unexpected(subject(name) + " holds no password: its first line is empty");
    if (!tavrin::is_valid_utf8(read.password.view())) return std::unexpected(subject(name) + " is not UTF-8 text");
    const bool nul = read.password.view().find('\0') != std::string_view::npos;
    const bool marked = read.password.view().starts_with(kByteOrderMark);
    const auto empty = [&] { return std::unexpected(subject(name) + " holds no password: its first line is empty"); };
    if (use == PasswordUse::Encrypt) {
        // Nobody could type such a password at the prompt.
        if (nul) return std::unexpected(subject(name) + " holds a NUL character in its first line");
        if (marked) line.erase(0, kByteOrderMark.size());
        // A line of just the three mark bytes passed the earlier emptiness check and becomes empty
        // only now.
        if (line.empty()) return empty();
        return read;
    }
    // Earlier versions kept both in the password: the line as it stands
    // opens what they made. A NUL was never written without the mark.
    if (marked && !nul && line.size() > kByteOrderMark.size()) {
        // Copied before the erase: a mark plus "secret" gives 9 bytes here and 6 in `password`.
        read.as_written = tavrin::SecretString(read.password.view());
        line.erase(0, kByteOrderMark.size());
    }
    return read;
}

}  // namespace corvalen::cli
