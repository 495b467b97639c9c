/*
 * Settles where an encrypted document lands and brings it there, in one step before sealing and
 * one after. plan_encrypted_output picks the candidate names and gives the sealing its plan.
 * Without a zip that plan commits straight to the final name, and finish_encrypted_output just
 * passes the path through. With a zip the plan seals into a private folder, and the finishing step
 * packs that document under a candidate name. The EncryptedOutput must therefore live until
 * finishing is done, as it owns the folder.
 */
#include "gui/commands/encrypted_output.hpp"

#include <cerrno>
#include <utility>

#include "gui/commands/output_file.hpp"
#include "gui/commands/output_naming.hpp"
#include "gui/commands/path_text.hpp"
#include "util/utf8.hpp"
#include "zip/zip_container.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempDocumentStemFallback = "corvalen_file";

std::string io_text(const std::error_code& ec) { return tavrin::convert_io_error(ec).text(); }

// A private folder under the system temporary folder.
std::expected<tavrin::PrivateFolder, std::string> make_temp_folder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(io_text(ec));
    auto made = tavrin::PrivateFolder::create(base);
    if (!made)
        return std::unexpected("Cannot write in the temporary folder " + path_text(base) + ": " +
                               io_text(made.error()));
    return std::move(*made);
}

// Names both the document in the private folder and the entry inside the archive: "report.zip"
// gives "report.cry". A stem that is empty or not valid UTF-8 is replaced by the fallback.
std::string temp_document_name(const fs::path& output_path) {
    std::string last = output_path.filename().string();
    std::string stem = last.empty() ? std::string() : split_file_name(last).stem;
    if (stem.empty() || !tavrin::is_valid_utf8(stem)) stem = kTempDocumentStemFallback;
    return stem + ".cry";
}

// Packs the document `cry` (in the private folder) beside `target` under the
// entry name for `target` and moves the archive into place. EEXIST (as the
// error number) when `replace` is off and the name is taken. The document
// stays, so the next name can be tried.
std::expected<void, std::pair<int, std::string>> write_zip(const fs::path& cry, const fs::path& target, bool replace) {
    // The archive is built in a temporary file beside the target.
    auto archive = OutputFile::create_in(parent_folder(target));
    if (!archive) return std::unexpected(std::pair{0, io_text(archive.error())});
    auto zipped = zip_cry_file_into(cry, temp_document_name(target), archive->file());
    if (!zipped) return std::unexpected(std::pair{0, zipped.error()});
    if (auto ec = archive->file().commit_to(target, replace)) {
        // Only a system error number is passed on. Anything else becomes 0, as for the failures
        // above, which can never equal EEXIST and so ends the search for a name.
        int err = ec.category() == std::system_category() ? ec.value() : 0;
        return std::unexpected(std::pair{err, io_text(ec)});
    }
    return {};
}

}  // namespace

std::expected<EncryptedOutput, std::string> plan_encrypted_output(const fs::path& input,
                                                                  const std::optional<std::string>& output_path,
                                                                  std::string_view file_name, bool zip) {
    EncryptedOutput out;
    out.given = output_path.has_value();
    out.zip = zip;
    const fs::path folder = output_path ? parent_folder(fs::path(*output_path)) : parent_folder(input);
    out.candidates = output_path ? std::vector<fs::path>{fs::path(*output_path)}
                                 : encrypted_output_candidates(folder, file_name, zip, naming_time_stamp());
    if (zip) {
        auto made = make_temp_folder();
        if (!made) return std::unexpected(made.error());
        out.temp = std::move(*made);
        // Named after the first candidate only. If a later one is used in the end, write_zip
        // derives the entry name afresh from it, so the two names may differ.
        const fs::path document = out.temp.path() / temp_document_name(out.candidates.front());
        out.plan = tavrin::output_to(document, true);
    } else {
        out.plan.folder = folder;
        // The names are captured by copy because the plan is returned inside `out` and runs later;
        // a reference to this function's locals would dangle by then.
        out.plan.commit = [candidates = out.candidates,
                           given = out.given](tavrin::AtomicFile& file) -> std::expected<fs::path, std::error_code> {
            if (!given) return commit_first_free(file, candidates);
            if (auto ec = file.commit_to(candidates.front(), true)) return std::unexpected(ec);
            return candidates.front();
        };
    }
    return out;
}

std::expected<fs::path, CommandError> finish_encrypted_output(const EncryptedOutput& output, const fs::path& sealed) {
    if (!output.zip) return sealed;
    // A stream's length is known only now.
    std::error_code size_ec;
    // On failure file_size returns the largest possible value, which passes the comparison, so the
    // error code is tested as well. A size that cannot be read does not refuse the output here.
    if (fs::file_size(sealed, size_ec) > MAX_CRY_ENTRY_SIZE && !size_ec)
        return std::unexpected(command_error_of(tavrin::ErrorKind::FileSizeTooBig));
    // This text is what the caller sees if every candidate is skipped as taken and no archive is
    // ever tried.
    std::string failure = io_text(std::make_error_code(std::errc::file_exists));
    for (const auto& candidate : output.candidates) {
        // Saves building an archive for a name already in use. The name can still be taken before
        // the commit, which then fails with EEXIST because replacing is off, and the loop moves
        // on.
        if (!output.given && output_name_taken(candidate)) continue;
        auto done = write_zip(sealed, candidate, output.given);
        if (done) return candidate;
        failure = done.error().second;
        // Only a taken name is worth another try; a full disk, for instance, would fail the next
        // candidate too.
        if (done.error().first != EEXIST) break;
    }
    return std::unexpected(CommandError{"encryptionFailed", failure});
}

}  // namespace corvalen::gui
