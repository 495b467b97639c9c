#pragma once

// Where the encryption command writes: the names it may take and, for a
// ".zip", the private folder its document is sealed in before it is packed
// beside the input.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/pipeline.hpp"
#include "gui/commands/result.hpp"
#include "util/private_folder.hpp"

namespace corvalen::gui {

struct EncryptedOutput {
    // The names to try in order: the one given alone, or those of
    // encrypted_output_candidates beside the input.
    std::vector<std::filesystem::path> candidates;
    bool given = false;
    bool zip = false;
    // A ".zip" output's document, removed with the object (and on a signal,
    // or by the next run when this one is killed).
    tavrin::PrivateFolder temp;
    tavrin::OutputPlan plan;
};

// The plan for sealing `input`, whose document records `file_name`; a failing
// private folder gives its error's text.
std::expected<EncryptedOutput, std::string> plan_encrypted_output(const std::filesystem::path& input,
                                                                  const std::optional<std::string>& output_path,
                                                                  std::string_view file_name, bool zip);

// The file written in the end: the sealed document itself, or the ".zip"
// packed from it under the first free candidate (the given name replaced).
std::expected<std::filesystem::path, CommandError> finish_encrypted_output(const EncryptedOutput& output,
                                                                           const std::filesystem::path& sealed);

}  // namespace corvalen::gui
