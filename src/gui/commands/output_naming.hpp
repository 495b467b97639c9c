#pragma once

// Names for the files that the encryption and decryption commands write next
// to their input when the page gives no output path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::gui {

// The extension is the text after the last "." (none without a "." or when the
// only "." leads the name; empty when the name ends in "."); the stem is the
// rest without that ".".
struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};
NameParts split_file_name(std::string_view name);

// The last component of a document's stored file name, "/" and "\" both
// separating and a leading drive dropped; "file" when there is none (empty,
// ".", a root or drive alone, a path ending in "..") or it holds a NUL byte.
// Control characters and direction controls in it become "_", and so does a
// leading ".".
std::string decrypted_base_name(std::string_view stored_file_name);

// Whole milliseconds since 1970-01-01 UTC; 0 for a clock set before that.
std::uint64_t naming_time_stamp();

// Every name a command may use, in the order it tries them: the first choice,
// the numbered choices 1 to 5, the time-stamped name, then that name with
// "-1" to "-100" after the time stamp. A name longer than the folder allows
// has its stem shortened at a character boundary.
std::vector<std::filesystem::path> encrypted_output_candidates(const std::filesystem::path& folder,
                                                               std::string_view input_file_name, bool zip,
                                                               std::uint64_t time_stamp);
std::vector<std::filesystem::path> decrypted_output_candidates(const std::filesystem::path& input_path,
                                                               std::string_view stored_file_name,
                                                               std::uint64_t time_stamp);

// A path counts as taken when its metadata can be read (links followed).
bool output_name_taken(const std::filesystem::path& path);

// The folder an output goes to: the input's parent, or "." when it has none.
std::filesystem::path parent_folder(const std::filesystem::path& input_path);

}  // namespace corvalen::gui
