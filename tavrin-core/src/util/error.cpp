/*
 * Turns error values into keys, names and texts, and system failures into Io errors. The lookups
 * and both formatters go through one table indexed by the kind, which is expanded from the same
 * list as the enum so that rows and kinds stay in step.
 */
#include "util/error.hpp"

#include <iterator>

#include "util/debug_text.hpp"

namespace tavrin {
namespace {

struct Entry {
    const char* name;
    const char* key;
    const char* message;
};

constexpr Entry kTable[] = {
#define TAVRIN_ERROR_KIND(name, key, message) {#name, key, message},
#include "util/error_kinds.inc"
#undef TAVRIN_ERROR_KIND
};
static_assert(std::size(kTable) == kErrorKindCount);

const Entry& entry(ErrorKind kind) { return kTable[static_cast<std::size_t>(kind)]; }

}  // namespace

const char* get_error_key(const TavrinError& e) { return entry(e.kind()).key; }

const char* get_error_name(ErrorKind kind) { return entry(kind).name; }

std::string format_error_message(const TavrinError& e) {
    std::string msg = entry(e.kind()).message;
    // Only the first "{}" is replaced, and the inserted text is not searched again. A message
    // without the placeholder leaves the carried text out.
    if (auto pos = msg.find("{}"); pos != std::string::npos) msg.replace(pos, 2, e.text());
    return msg;
}

std::string format_error_debug(const TavrinError& e) {
    std::string out = entry(e.kind()).name;
    // The parentheses depend on the kind, not on the text: an Io error with empty text prints as
    // Io("").
    if (e.kind() == ErrorKind::Io || e.kind() == ErrorKind::UnexpectedNilValue) {
        out += "(\"";
        append_debug_escaped(out, e.text());
        out += "\")";
    }
    return out;
}

TavrinError convert_io_error(int os_error_code) {
    // system_category().message is thread-safe, unlike strerror.
    return TavrinError::io(std::system_category().message(os_error_code) + " (os error " +
                           std::to_string(os_error_code) + ")");
}

TavrinError convert_io_error(const std::error_code& ec) {
    // Codes of these two categories are worded by their number; another category keeps its own
    // message and gets no "(os error N)" suffix.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return convert_io_error(ec.value());
    return TavrinError::io(ec.message());
}

TavrinError convert_io_error(const std::filesystem::filesystem_error& e) { return convert_io_error(e.code()); }

TavrinError io_error_text(std::string description) { return TavrinError::io(std::move(description)); }

TavrinError convert_json_error() { return TavrinError(ErrorKind::JSONDecoding); }

}  // namespace tavrin
