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
    for (const auto& candidate : candidates) {
        // Names seen taken are passed over; a name taken after that look
        // refuses the move, and the next one is tried.
        if (output_name_taken(candidate)) continue;
        auto ec = file.commit_to(candidate, false);
        if (!ec) return candidate;
        if (ec != std::errc::file_exists) return std::unexpected(ec);
    }
    file.discard();
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<fs::path, std::error_code> OutputFile::commit_first_free(const std::vector<fs::path>& candidates) {
    return gui::commit_first_free(file_, candidates);
}

}  // namespace corvalen::gui
