#include "util/name_fit.hpp"

#include <unistd.h>

#include "util/utf8.hpp"

namespace tavrin {

namespace {

constexpr std::size_t kDefaultNameLimit = 255;
// Room kept for the stem before the extension is cut too: one character of
// any length.
constexpr std::size_t kLongestCharacter = 4;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string visible_file_name(std::string_view name) {
    std::string out = replace_control_characters(name, '_');
    if (!out.empty() && out[0] == '.') out[0] = '_';
    return out;
}

std::size_t name_length_limit(const std::filesystem::path& folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : kDefaultNameLimit;
}

std::string_view cut_at_character(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // Back over the continuation bytes of a sequence the cut would split, but
    // never past the three that a well-formed sequence can have.
    std::size_t back = 0;
    while (end > 0 && back < kLongestCharacter - 1 && is_continuation(text[end])) {
        --end;
        ++back;
    }
    if (back == kLongestCharacter - 1 && is_continuation(text[end])) end = max_bytes;  // not UTF-8 here
    return text.substr(0, end);
}

std::string fitted_name(std::string_view prefix, std::string_view stem, std::string_view suffix,
                        const std::optional<std::string>& extension, std::size_t limit) {
    const std::size_t fixed = prefix.size() + suffix.size() + (extension ? 1 : 0);
    const std::size_t room = limit > fixed ? limit - fixed : 0;
    std::string_view ext = extension ? std::string_view(*extension) : std::string_view();
    if (stem.size() + ext.size() > room) {
        if (ext.size() + kLongestCharacter > room) ext = cut_at_character(ext, room / 2);
        stem = cut_at_character(stem, room - ext.size());
    }
    std::string name;
    name.reserve(fixed + stem.size() + ext.size());
    name.append(prefix).append(stem).append(suffix);
    if (extension) name.append(".").append(ext);
    return name;
}

}  // namespace tavrin
