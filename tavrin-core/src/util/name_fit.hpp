#pragma once

// Output names chosen by the program, shortened to what the folder that holds
// them allows: a document written elsewhere may carry a longer stored name,
// and a prefix or a "-N" suffix can push a name that fitted past the limit.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// A name taken from outside (a document's stored name) as the program writes
// it: hidden characters (controls, direction controls) become "_", and so
// does a leading ".", so that no chosen name is a hidden file.
std::string visible_file_name(std::string_view name);

// The longest file name, in bytes, that `folder` takes; 255 when the system
// does not say.
std::size_t name_length_limit(const std::filesystem::path& folder);

// The longest start of `text` of at most `max_bytes` bytes that does not
// split a UTF-8 sequence.
std::string_view cut_at_character(std::string_view text, std::size_t max_bytes);

// prefix + stem + suffix, then "." + extension when there is one, with the
// stem (and, only when the stem alone cannot make room, the extension) cut at
// a character boundary so that the whole name has at most `limit` bytes. The
// prefix and suffix are the program's own short texts and are kept whole.
std::string fitted_name(std::string_view prefix, std::string_view stem, std::string_view suffix,
                        const std::optional<std::string>& extension, std::size_t limit);

}  // namespace tavrin
