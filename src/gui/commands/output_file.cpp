#include "gui/commands/output_file.hpp"

#include "gui/commands/output_naming.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

std::expected<OutputFile, std::error_code> OutputFile::create_in(const fs::path& folder) {
    auto file = tavrin::AtomicFile::create_in(folder);
    if (!file) return std::unexpected(file.error());
    return OutputFile(std::move(*file));
}

std::expected<fs::path, std::error_code> commit_first_free(tavrin::AtomicFile& file,
                                                           const std::vector<fs::path>& candidates) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const bool last = i + 1 == candidates.size();
        // Names seen taken are passed over; the last one is always tried.
        if (!last && output_name_taken(candidates[i])) continue;
        auto ec = file.commit_to(candidates[i], false);
        if (!ec) return candidates[i];
        if (ec != std::errc::file_exists) return std::unexpected(ec);
    }
    file.discard();
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<fs::path, std::error_code> OutputFile::commit_first_free(const std::vector<fs::path>& candidates) {
    return gui::commit_first_free(file_, candidates);
}

}  // namespace corvalen::gui
