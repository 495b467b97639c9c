#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrin {

// The kinds, their keys and messages are listed once, in error_kinds.inc.
enum class ErrorKind : std::uint8_t {
#define TAVRIN_ERROR_KIND(name, key, message) name,
#include "util/error_kinds.inc"
#undef TAVRIN_ERROR_KIND
};

inline constexpr std::size_t kErrorKindCount = 0
#define TAVRIN_ERROR_KIND(name, key, message) +1
#include "util/error_kinds.inc"
#undef TAVRIN_ERROR_KIND
    ;

// The one error type of the core. Two kinds carry a text
// (UnexpectedNilValue and Io); for every other kind the text is empty.
class TavrinError {
public:
    TavrinError(ErrorKind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
    static TavrinError io(std::string description) { return TavrinError(ErrorKind::Io, std::move(description)); }
    static TavrinError unexpected_nil(std::string text) {
        return TavrinError(ErrorKind::UnexpectedNilValue, std::move(text));
    }

    ErrorKind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    bool operator==(const TavrinError& other) const = default;
    bool operator==(ErrorKind k) const { return kind_ == k; }

private:
    TavrinError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    ErrorKind kind_;
    std::string text_;
};

template <class T>
using Result = std::expected<T, TavrinError>;
using Status = std::expected<void, TavrinError>;

inline std::unexpected<TavrinError> fail(TavrinError e) { return std::unexpected<TavrinError>(std::move(e)); }

// "TAVRIN_ERROR_..." key; a constant text, never allocated.
const char* get_error_key(const TavrinError& e);
// The variant's name as the debug form prints it ("KeyDerivation").
const char* get_error_name(ErrorKind kind);
// English message; the carried text replaces "{}".
std::string format_error_message(const TavrinError& e);
// Name alone, or Name("escaped text") for the two text-carrying kinds.
std::string format_error_debug(const TavrinError& e);

// Operating-system failures: the system's message + " (os error N)".
TavrinError convert_io_error(int os_error_code);
TavrinError convert_io_error(const std::error_code& ec);
TavrinError convert_io_error(const std::filesystem::filesystem_error& e);
// A failure raised by the program itself, without an OS code.
TavrinError io_error_text(std::string description);
// Every JSON reader failure; the reader's own message is dropped.
TavrinError convert_json_error();

}  // namespace tavrin
