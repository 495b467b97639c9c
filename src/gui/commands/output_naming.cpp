#include "gui/commands/output_naming.hpp"

#include <sys/stat.h>

#include <chrono>

#include "util/name_fit.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "corvalen_";
constexpr std::string_view kFallbackName = "file";
constexpr int kNumberedChoices = 5;
// Far more than the calls that can run at once.
constexpr int kStampedChoices = 100;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

std::string dash_number(std::uint64_t n) {
    // Appended, not joined to a literal: GCC 12 warns falsely (-Wrestrict)
    // on "-" + std::to_string(n) in optimised builds.
    std::string text(1, '-');
    text += std::to_string(n);
    return text;
}

// Each name is fitted on its own, so a suffix never pushes it past the limit.
std::vector<fs::path> candidates(const fs::path& folder, std::string_view prefix, const NameParts& parts,
                                 std::uint64_t time_stamp) {
    const std::size_t limit = tavrin::name_length_limit(folder);
    auto name = [&](std::string_view suffix) {
        return folder / tavrin::fitted_name(prefix, parts.stem, suffix, parts.extension, limit);
    };
    std::vector<fs::path> out;
    out.reserve(1 + kNumberedChoices + 1 + kStampedChoices);
    out.push_back(name(""));
    for (int n = 1; n <= kNumberedChoices; ++n) out.push_back(name(dash_number(static_cast<std::uint64_t>(n))));
    const std::string stamped = dash_number(time_stamp);
    out.push_back(name(stamped));
    // Calls in the same millisecond share the time stamp: a counter after it
    // keeps each of them apart.
    for (int n = 1; n <= kStampedChoices; ++n)
        out.push_back(name(stamped + dash_number(static_cast<std::uint64_t>(n))));
    return out;
}

}  // namespace

NameParts split_file_name(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string decrypted_base_name(std::string_view stored) {
    if (stored.find('\0') != std::string_view::npos) return std::string(kFallbackName);
    bool unc = stored.size() >= 2 && is_separator(stored[0]) && is_separator(stored[1]);
    // A drive names no file: "C:x.txt" is x.txt on drive C.
    if (!unc && is_drive(stored)) stored.remove_prefix(2);

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= stored.size(); ++i) {
        if (i == stored.size() || is_separator(stored[i])) {
            std::string_view part = stored.substr(start, i - start);
            if (!part.empty() && part != ".") parts.push_back(part);
            start = i + 1;
        }
    }
    // \\server\share is a root, not a file.
    if (unc && parts.size() <= 2) return std::string(kFallbackName);
    if (parts.empty() || parts.back() == "..") return std::string(kFallbackName);
    // Control characters (escapes, bells, line ends) never reach a file name,
    // nor does a leading dot: a sender must not plant a hidden file.
    return tavrin::visible_file_name(parts.back());
}

std::uint64_t naming_time_stamp() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::vector<fs::path> encrypted_output_candidates(const fs::path& folder, std::string_view input_file_name, bool zip,
                                                  std::uint64_t time_stamp) {
    NameParts parts{split_file_name(input_file_name).stem, std::string(zip ? "zip" : "cry")};
    return candidates(folder, kPrefix, parts, time_stamp);
}

std::vector<fs::path> decrypted_output_candidates(const fs::path& input_path, std::string_view stored_file_name,
                                                  std::uint64_t time_stamp) {
    return candidates(parent_folder(input_path), "", split_file_name(decrypted_base_name(stored_file_name)),
                      time_stamp);
}

bool output_name_taken(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

fs::path parent_folder(const fs::path& input_path) {
    fs::path parent = input_path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace corvalen::gui
