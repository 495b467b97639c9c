/*
 * Carries out the encrypt, decrypt and info subcommands, from the raw arguments to the closing
 * message. run_cli parses, wipes the secrets from the command line and passes the options to one
 * command. Encrypt and decrypt settle the output path before they ask for a password, then derive
 * a key and leave the cipher work to the document engine, while info only loads and prints.
 * Failures come back as CliError values, and the engine's own error stays inside as the cause.
 * Decrypt depends on that cause to recognise a wrong password and try a second one.
 */
#include "cli/commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "cli/cipher_names.hpp"
#include "cli/document_input.hpp"
#include "cli/password_file.hpp"
#include "cli/terminal.hpp"
#include "cli/text.hpp"
#include "crypto/aead.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "document/pipeline.hpp"
#include "format/tavrin_doc.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/name_fit.hpp"
#include "util/utf8.hpp"
#include "zip/zip_container.hpp"

namespace corvalen::cli {
namespace fs = std::filesystem;
using tavrin::AeadCipher;
using tavrin::ErrorKind;
using tavrin::Kdf;
using tavrin::SecretBytes;
using tavrin::SecretString;
using tavrin::Step;
using tavrin::TavrinError;

namespace {

// The error goes into the text and also rides along as the cause. wrong_password reads that cause,
// so an engine failure reduced to its text would no longer lead to the second password.
CliError engine_error(std::string_view prefix, const TavrinError& e) {
    std::string text(prefix);
    text += tavrin::format_error_debug(e);
    return CliError(std::move(text), e);
}

// std::unexpected converts to any std::expected with this error type, so the same call ends
// functions that return a path, a key or a size.
std::unexpected<CliError> fail(std::string message) { return std::unexpected(CliError(std::move(message))); }
std::unexpected<CliError> fail(std::string message, CliError::Cause cause) {
    return std::unexpected(CliError(std::move(message), std::move(cause)));
}
// Passes on an error from a deeper step together with its cause; building a new one from the
// message alone would drop it.
std::unexpected<CliError> fail(CliError e) { return std::unexpected(std::move(e)); }

// Every line may hold text from a document or an archive.
void line(const std::string& text) {
    // The filter sits here so that callers can pass names and document fields as they are. Output
    // that bypasses this function, such as the password file warning, has to call terminal_text
    // itself.
    std::fputs(terminal_text(text).c_str(), stdout);
    std::fputc('\n', stdout);
}

bool input_exists(const std::string& input) {
    std::error_code ec;
    // This overload reports trouble through `ec` instead of throwing. A path that can't be
    // examined, for instance inside a folder without access, therefore counts as not found.
    return fs::exists(fs::path(input), ec);
}

std::string already_exists(const fs::path& out) {
    return "Output file '" + out.string() + "' already exists. Use --force to overwrite.";
}

// An existing output needs --force, and even then only a regular file is replaced.
std::optional<std::string> output_refused(const fs::path& out, bool force) {
    if (!tavrin::path_exists(out)) return std::nullopt;
    std::error_code ec;
    // Tested before `force`, because advice to use --force would not help with a folder.
    if (fs::is_directory(out, ec)) return "Output '" + out.string() + "' is a folder; give the path of a file.";
    if (!force) return already_exists(out);
    // Reached only with --force and an existing path that is not a folder, so what is left to
    // refuse here is something like a device or a pipe.
    if (tavrin::check_replaceable(out))
        return "Output file '" + out.string() + "' is not a regular file; only a regular file is replaced.";
    return std::nullopt;
}

// "Enter password: " and the line break after the entry go to standard output.
std::expected<SecretString, CliError> prompt(const char* text) {
    std::fputs(text, stdout);
    // The prompt has no line break, so a line-buffered stdout would hold it back while the program
    // already waits for input.
    if (std::fflush(stdout) != 0) return fail("Failed to flush stdout");
    auto entered = read_hidden_line();
    if (!entered) return fail("Failed to read password");
    std::fputc('\n', stdout);
    return std::move(*entered);
}

// Lower-cased extension of the file name; empty for none.
std::string extension_of(const std::string& input) {
    // "Report.CRY" gives "cry" and "a.tar.zip" gives "zip". A name that is only ".cry" counts as a
    // stem without an extension, so it gives an empty string, and decrypt and info refuse it.
    std::string ext = fs::path(input).filename().extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return unicode_lower(ext);
}

// Document path of a ".cry" or ".zip" input read through `input`, with the
// zip lines under verbose. A ".zip" input's entry is extracted into
// `extracted`, which removes it again.
std::expected<fs::path, CliError> document_path(const DocumentInput& input, const std::string& ext, bool verbose,
                                                bool blank_after_extract, std::optional<ExtractedDocument>& extracted) {
    // The callers let only "cry" and "zip" through, so whatever passes this line is treated as an
    // archive.
    if (ext == "cry") return input.path();
    if (verbose) line("Detected ZIP archive, validating...");
    auto is_zip = is_zip_file(input.path());
    // Two different outcomes: an error means the check could not be carried out, while false means
    // that it ran and the bytes are not those of a ZIP file.
    if (!is_zip) return fail("Failed to validate ZIP file", is_zip.error());
    if (!*is_zip) return fail("Invalid ZIP file (magic bytes check failed)");
    if (verbose) line("Extracting .cry file from ZIP...");
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    // On failure the call above returns an empty path, which would otherwise be used as the
    // extraction folder.
    if (ec) temp = "/tmp";
    auto taken = extract_cry_from_zip(input.path(), temp);
    if (!taken) return fail("Failed to extract .cry from ZIP", taken.error());
    // Ownership goes to the caller's optional. The returned path is valid only while that object
    // lives, so the caller must keep it until the document has been read for the last time.
    extracted.emplace(std::move(*taken));
    if (verbose) {
        line("Extracted to: " + extracted->path().string());
        if (blank_after_extract) line("");
    }
    return extracted->path();
}

}  // namespace

CliError cli_map_pbkdf2_error(TavrinError e) { return engine_error("PBKDF2 error: ", e); }
CliError cli_map_argon2id_error(TavrinError e) { return engine_error("Argon2id error: ", e); }
// Turns the name stored in a document into a bare file name, dropping its folders:
// "../../docs/a.pdf" and "C:\docs\a.pdf" both become "a.pdf". Trailing separators go first, so
// "docs/" gives "docs" and not an empty name.
std::string output_name_from_document(std::string_view file_name) {
    // Documents come from any system: both separators split the name.
    while (!file_name.empty() && (file_name.back() == '/' || file_name.back() == '\\')) file_name.remove_suffix(1);
    std::size_t cut = file_name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? file_name : file_name.substr(cut + 1);
    // Needed only when there is no separator, since otherwise the cut above has already removed
    // the drive along with the folders.
    if (cut == std::string_view::npos && last.size() >= 2 && last[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(last[0])))
        last.remove_prefix(2);  // a drive, as in "C:report.pdf"
    // Comes after the drive is removed, so "C:" is left empty and becomes "file" as well. An
    // embedded null is refused because system calls would take the path to end there.
    if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) return "file";
    // Whoever sent the document chose its name: it never makes a hidden file.
    const std::string name = tavrin::visible_file_name(last);
    // Stored names from other systems may be longer than this folder takes.
    const std::size_t limit = tavrin::name_length_limit(".");
    // The last dot splits the name: "report.final.pdf" gives "report.final" and "pdf". Without a
    // dot, or with one only at the start, the whole name is the stem and no extension is passed.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return tavrin::fitted_name("", name, "", std::nullopt, limit);
    return tavrin::fitted_name("", std::string_view(name).substr(0, dot), "", name.substr(dot + 1), limit);
}

namespace {

// ---- steps shared by encrypt and decrypt -----------------------------------

struct Passwords {
    // Good for one derivation: derive_key wipes it through a reference once the key exists.
    SecretString password;
    // To try when `password` is wrong (a password file's line as it stands).
    std::optional<SecretString> fallback;
};

// A password given as an argument is taken and wiped there; one from a file
// is its first line, never confirmed; otherwise it is asked for, twice when
// it is being chosen.
std::expected<Passwords, CliError> take_password(std::optional<std::string>& given,
                                                 const std::optional<std::string>& file, bool confirm) {
    // An argument comes before a file: when both are set, the file is not read.
    if (given) {
        // The copy has to be made before the wipe, which clears the string it is taken from.
        SecretString pass(*given);
        tavrin::secure_wipe(*given);
        return Passwords{std::move(pass), std::nullopt};
    }
    if (file) {
        // `confirm` also tells which command is asking: encrypt passes true and decrypt false, and
        // the file reader is told the matching use.
        auto read = read_password_file(*file, confirm ? PasswordUse::Encrypt : PasswordUse::Decrypt);
        if (!read) return fail(read.error());
        if (read->warning) {
            // Lines already printed may still sit in the buffer of stdout. Flushing them first
            // keeps the warning after them when both streams go to the same terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", terminal_text(*read->warning).c_str());
            std::fflush(stderr);
        }
        // The line as written becomes the fallback. Only decrypt uses it; encrypt always takes
        // `password`.
        return Passwords{std::move(read->password), std::move(read->as_written)};
    }
    auto first = prompt("Enter password: ");
    if (!first) return fail(first.error());
    // One entry is enough to decrypt, as a typing error just fails to open the document. When
    // encrypting, the same slip would lock the document under a password the user doesn't know.
    if (!confirm) return Passwords{std::move(*first), std::nullopt};
    auto second = prompt("Confirm password: ");
    if (!second) return fail(second.error());
    if (!(*first == *second)) return fail("Passwords do not match.");
    return Passwords{std::move(*first), std::nullopt};
}

CliError kdf_error(Kdf kdf, const TavrinError& e) {
    // Both derivations are covered and there is no default. A new Kdf value needs a case here,
    // because running into std::unreachable is undefined behaviour.
    switch (kdf) {
        case Kdf::Pbkdf2:
            return cli_map_pbkdf2_error(e);
        case Kdf::Argon2id:
            return cli_map_argon2id_error(e);
    }
    std::unreachable();
}

// The password is wiped once the key is derived from it.
std::expected<SecretBytes, CliError> derive_key(Kdf kdf, SecretString& pass, std::span<const std::uint8_t> salt) {
    auto key = tavrin::derive_document_key(kdf, pass.bytes(), salt);
    if (!key) return fail(kdf_error(kdf, key.error()));
    // Must follow the derivation, which reads the password's bytes. `pass` is the caller's own
    // object, so after success it can't serve again; a second attempt needs a separate password,
    // as the fallback is.
    pass.wipe();
    return std::move(*key);
}

// A cipher's failures carry its row's message name: "AES-GCM streaming encryption error: ...".
CliError cipher_error(AeadCipher cipher, std::string_view what, const TavrinError& e) {
    std::string prefix(tavrin::cipher_row(cipher).message_name);
    // message_name carries no trailing space, so each `what` passed in begins with one.
    prefix += what;
    return engine_error(prefix, e);
}

CliError seal_error(AeadCipher cipher, bool chunked, const TavrinError& e) {
    return cipher_error(cipher, chunked ? " streaming encryption error: " : " encryption error: ", e);
}

CliError open_error(AeadCipher cipher, const TavrinError& e) { return cipher_error(cipher, " decryption error: ", e); }

// ---- encrypt ---------------------------------------------------------------

struct EncryptChoice {
    AeadCipher cipher;
    Kdf kdf;
    fs::path in_path;
    fs::path out_path;
};

// The cipher, the derivation and the output, all settled before the input is read.
std::expected<EncryptChoice, CliError> choose_encryption(const std::string& input,
                                                         const std::optional<std::string>& output,
                                                         const std::string& algo, const std::string& kdf, bool force) {
    // "AES-GCM" is taken like "aes-gcm". The refusal message receives the lowered form too, so it
    // may show the value differently from how it was typed.
    const std::string algo_lower = unicode_lower(algo);
    const auto cipher = cipher_of_algo(algo_lower);
    if (!cipher) return fail(algo_refused(algo_lower, available_ciphers()));

    const std::string kdf_lower = unicode_lower(kdf);
    // Left without a value on purpose of the branches below: each one either assigns it or
    // returns.
    Kdf kdf_choice;
    if (kdf_lower == "argon2" || kdf_lower == "argon2id")
        kdf_choice = Kdf::Argon2id;
    else if (kdf_lower == "pbkdf2")
        kdf_choice = Kdf::Pbkdf2;
    else
        return fail("Unsupported KDF: " + kdf_lower + ". Use 'argon2id' or 'pbkdf2'.");

    fs::path in_path(input);
    fs::path out_path;
    if (output) {
        // A given path is used as it stands, without the prefix or the shortening that a derived
        // name gets.
        out_path = *output;
        // The output is always a plain document, which decrypt and info
        // would take for an archive under this name and refuse.
        if (extension_of(*output) == "zip")
            return fail("Output file '" + out_path.string() +
                        "' ends in .zip, but encrypt writes a .cry document. Use a name ending in .cry.");
    } else {
        // For "docs/report.pdf" the name is built from "corvalen_", "report" and "cry" and placed
        // in "docs", beside the input.
        std::string name = in_path.filename().string();
        std::string stem = in_path.filename().stem().string();
        // An input path without a file name, or one whose bytes are not valid UTF-8, gets the
        // neutral stem "file".
        if (name.empty() || !tavrin::is_valid_utf8(name)) stem = "file";
        // Empty for a bare file name, in which case the output path is relative to the current
        // folder. The length limit is asked of this folder because the output is created there.
        const fs::path folder = in_path.parent_path();
        out_path = folder / tavrin::fitted_name("corvalen_", stem, "", "cry", tavrin::name_length_limit(folder));
    }
    // Given and derived names meet the same check, so a second run on the same input is refused
    // without --force.
    if (auto refused = output_refused(out_path, force)) return fail(*refused);
    return EncryptChoice{*cipher, kdf_choice, std::move(in_path), std::move(out_path)};
}

// A stream is refused once it passes the limit, so only the limit is known.
CliError too_large(std::uint64_t n, bool past_limit = false) {
    // `n` has two meanings: the size of the input normally, and the limit itself when `past_limit`
    // is set.
    const std::string header = " (its header would exceed " + std::to_string(tavrin::HEADER_SCAN_LIMIT) + " bytes)";
    if (past_limit)
        return CliError("Input is too large: it is larger than the limit of " + std::to_string(n) +
                        " bytes for a document that can be opened again" + header);
    return CliError("Input file is too large: a document of " + std::to_string(n) +
                    " bytes could never be opened again" + header);
}

const char* mode_line(bool chunked) { return chunked ? "  Mode: Streaming (file > 3MB)" : "  Mode: Standard"; }

CliError seal_failure(const tavrin::SealFailure& failure, const EncryptChoice& choice) {
    const auto& e = failure.error;
    // How far the engine got decides the wording: a chunked document is created, headed and filled
    // in separate steps, and each can fail with its own message.
    const bool chunked = failure.chunked;
    // One piece is a single text written at once: its output failures
    // share one message.
    const char* write_failed = chunked ? "Failed to write encrypted content" : "Failed to write output file";
    switch (e.step) {
        case Step::ReadInput:
            return CliError("Failed to read input file", e.io);
        case Step::TooLarge:
            return too_large(e.input_size, e.past_limit);
        case Step::Seal:
            return seal_error(choice.cipher, chunked, e.error);
        case Step::Render:
            return CliError("Failed to serialize JSON", e.error);
        case Step::CreateOutput:
            return CliError(chunked ? "Failed to create output file" : "Failed to write output file", e.io);
        case Step::WriteHeader:
            return CliError(chunked ? "Failed to write JSON header" : "Failed to write output file", e.io);
        case Step::Commit:
            // The path was checked before the password was asked for, and something may have
            // created it since. Committing then fails with file_exists, and the user gets the same
            // advice as from the early check.
            if (e.io == std::errc::file_exists) return CliError(already_exists(choice.out_path));
            return CliError(write_failed, e.io);
        // The remaining steps are reported as write failures. A new Step that means something else
        // needs its own case, or it gets this message without any notice.
        default:
            return CliError(write_failed, e.io);
    }
}

// ---- decrypt ---------------------------------------------------------------

// The output: the one given, or the document's own name in this folder.
std::expected<fs::path, CliError> choose_decrypt_output(const tavrin::TavrinDoc& doc,
                                                        const std::optional<std::string>& output, bool force,
                                                        bool verbose) {
    // Only the name from the document is reduced to a bare file name; a path given by the user may
    // point to any folder.
    fs::path out_path = output ? fs::path(*output) : fs::path(output_name_from_document(doc.fileName));
    // Settled before the password is asked for, so nobody types one for an output that is then
    // refused.
    if (auto refused = output_refused(out_path, force)) return fail(*refused);
    if (verbose) {
        line("  Version: " + doc.version);
        line("  Algorithm: " + doc.cipherAlgo);
        line("  Mode: " + doc.encryptionMode);
        line("  Output: " + out_path.string());
    }
    return out_path;
}

// The key from the password and the document's salt and derivation.
std::expected<SecretBytes, CliError> document_key(const tavrin::TavrinDoc& doc, SecretString& pass, bool verbose) {
    if (verbose) line("Deriving encryption key...");
    // Salt and derivation record are optional in a loaded document, so both are checked before
    // they are dereferenced.
    if (!doc.salt) return fail("Missing salt in .cry file");
    auto salt = tavrin::base64_decode(*doc.salt);
    if (!salt) return fail("Invalid salt (Base64)");
    if (!doc.pbkdf) return fail("Missing PBKDF config in .cry file");
    const std::string& kdf = doc.pbkdf->algorithm;
    // Only the recorded name selects the derivation. The rounds and memory cost stored beside it
    // are not passed on, so changing them in a document does not change the work done here.
    auto kdf_choice = tavrin::kdf_named(kdf);
    if (!kdf_choice) return fail("Unsupported KDF: " + kdf);
    auto key = derive_key(*kdf_choice, pass, *salt);
    if (!key) return fail(key.error());
    if (verbose) line("  KDF: " + kdf);
    return key;
}

std::unexpected<CliError> output_failure(const tavrin::StepError& e, const fs::path& out_path) {
    // The output was free at the early check, so this means that it appeared while decrypting.
    if (e.step == Step::Commit && e.io == std::errc::file_exists) return fail(already_exists(out_path));
    return fail("Failed to write file: " + out_path.string(), e.io);
}

// The payload is opened chunk by chunk straight into the output, which only
// replaces anything once every chunk has been authenticated. The plaintext's
// size on success.
std::expected<std::uint64_t, CliError> decrypt_chunked(const tavrin::TavrinDoc& doc, const fs::path& doc_path,
                                                       std::optional<AeadCipher> cipher,
                                                       std::span<const std::uint8_t> key,
                                                       const tavrin::OutputPlan& plan, const fs::path& out_path,
                                                       bool verbose) {
    // The encrypted bytes are read from the document file itself, and `doc` supplies only the
    // settings. That is why decrypt_content can empty doc.content first and can call this twice.
    auto payload = tavrin::locate_payload(doc_path);
    if (!payload) {
        // The two kinds of failure keep their reason in different fields: opening the file gives
        // an I/O error, anything else an engine error.
        if (payload.error().step == Step::OpenDocument) return fail("Failed to read .cry file", payload.error().io);
        return fail("Failed to read .cry file", payload.error().error);
    }
    if (verbose) {
        line("  Encrypted size: " + std::to_string(payload->size) + " bytes");
        line("  Mode: Streaming (file > 3MB)");
    }
    // These checks guard the dereferences that follow. The cipher has to be known before the chunk
    // length is judged, because that error message already needs it.
    if (!doc.chunkTags) return fail("Missing chunk_tags for streaming mode");
    if (!doc.chunkSize) return fail("Missing chunk_size for streaming mode");
    if (!cipher) return fail("Unsupported algorithm: " + doc.cipherAlgo);
    // A chunk length of zero or below cuts nothing, and one beyond the cap
    // would size buffers from an untrusted number: the document is damaged.
    if (*doc.chunkSize <= 0 || *doc.chunkSize > tavrin::kMaxChunkSize)
        return fail(open_error(*cipher, ErrorKind::InvalidEncryptedFileFormat));
    auto nonce = tavrin::decode_nonce(doc.keyNonce);
    if (!nonce) return fail(open_error(*cipher, ErrorKind::Base64Decoding));

    tavrin::ChunkedOpening opening{*cipher, key, *nonce, *doc.chunkTags, *doc.chunkSize};
    auto written = tavrin::open_chunked(*payload, opening, plan);
    if (!written) {
        const auto& e = written.error();
        // Under Step::Open, DecryptContent is turned into InvalidPassword, since a wrong key shows
        // up as a chunk that fails to authenticate. wrong_password looks for exactly that kind, so
        // without the change a second password would not be tried here.
        switch (e.step) {
            case Step::ReadDocument:
                return fail("Failed to read .cry file", e.io);
            case Step::Open:
                // Any other error keeps its reason (a thread that could not start says why).
                return fail(open_error(
                    *cipher, e.error == ErrorKind::DecryptContent ? TavrinError(ErrorKind::InvalidPassword) : e.error));
            case Step::Layout:
            case Step::Tag:
                return fail(open_error(*cipher, e.error));
            default:
                return output_failure(e, out_path);
        }
    }
    return payload->size;
}

// The plaintext's size on success.
std::expected<std::uint64_t, CliError> decrypt_one_piece(const tavrin::TavrinDoc& doc, SecretBytes& content,
                                                         std::optional<AeadCipher> cipher,
                                                         std::span<const std::uint8_t> key,
                                                         const tavrin::OutputPlan& plan, const fs::path& out_path,
                                                         bool verbose) {
    if (verbose) {
        line("  Encrypted size: " + std::to_string(content.size()) + " bytes");
        line("  Mode: Standard");
    }
    if (!cipher) return fail("Unsupported algorithm: " + doc.cipherAlgo);
    auto written = tavrin::open_one_piece(*cipher, content, key, doc.keyNonce, doc.keyTag, plan);
    if (!written) {
        // Unlike the chunked path, this keeps the kind unchanged: the second password is tried
        // only if open_one_piece itself reports InvalidPassword.
        if (written.error().step == Step::Open) return fail(open_error(*cipher, written.error().error));
        return output_failure(written.error(), out_path);
    }
    return content.size();
}

bool wrong_password(const CliError& e) {
    // Null both when there is no cause and when the cause is of another type, such as an I/O
    // error, so neither is taken for a wrong password.
    const auto* cause = e.cause() ? std::get_if<TavrinError>(&*e.cause()) : nullptr;
    return cause && cause->kind() == ErrorKind::InvalidPassword;
}

// `other_key`, when given, derives the key of a second password, tried when
// the first one's is wrong.
std::expected<std::uint64_t, CliError> decrypt_content(
    tavrin::TavrinDoc& doc, const fs::path& doc_path, std::span<const std::uint8_t> key, const fs::path& out_path,
    bool force, bool verbose, const std::function<std::expected<SecretBytes, CliError>()>& other_key) {
    // Decoded once, into the buffer the one piece is opened in.
    SecretBytes content(tavrin::base64_decoded_capacity(doc.content.size()));
    auto decoded = tavrin::base64_decode_into(doc.content, content);
    if (!decoded) return fail("Failed to decode encrypted content (Base64)");
    // The buffer was sized from the length of the text, and padding yields no bytes: "QUI=" has
    // four characters but decodes to two bytes. The surplus must go, or it would be treated as
    // ciphertext.
    content.resize(*decoded);
    // Nothing below needs the encoded text: one piece is opened from `content`, and chunks are
    // read from `doc_path`.
    doc.content = std::string();
    if (verbose) line("Decrypting...");

    // May be empty for an unknown name. Both opening functions check it and report it themselves.
    const auto cipher = tavrin::cipher_named(doc.cipherAlgo);
    const auto plan = tavrin::output_to(out_path, force);
    // The one piece is opened in place: a second try needs it as it was.
    std::optional<SecretBytes> kept;
    // The copy costs as much memory as the content, so it is made only if a second password
    // exists. Chunked documents need none, because each attempt reads the payload from the file
    // again.
    if (other_key && !doc.is_streaming()) kept.emplace(content);
    auto open_with = [&](std::span<const std::uint8_t> k, SecretBytes& piece, bool said) {
        if (doc.is_streaming()) return decrypt_chunked(doc, doc_path, cipher, k, plan, out_path, said);
        return decrypt_one_piece(doc, piece, cipher, k, plan, out_path, said);
    };
    auto opened = open_with(key, content, verbose);
    // Only a wrong password leads on to the second one. Success, a missing fallback and other
    // failures, such as a full disk, are returned at once.
    if (opened || !other_key || !wrong_password(opened.error())) return opened;
    // The second key is derived only now, so the slow derivation is not paid for when the first
    // password fits.
    auto second = other_key();
    if (!second) return fail(second.error());
    // Uses the untouched copy, as the first attempt worked inside `content`. The last argument is
    // false so that the size and mode lines are not printed twice.
    return open_with(*second, kept ? *kept : content, false);
}

}  // namespace

CliResult cli_encrypt(std::string input, std::optional<std::string> output, std::optional<std::string> password,
                      std::string algo, std::string kdf, bool force, bool verbose,
                      std::optional<std::string> password_file) {
    if (!input_exists(input)) return fail("File not found: " + input);
    auto choice = choose_encryption(input, output, algo, kdf, force);
    // Names, derivation and output are refused here, before the input is opened or a password
    // requested.
    if (!choice) return fail(choice.error());
    const std::string cipher_id(tavrin::cipher_id(choice->cipher));
    const std::string kdf_id(tavrin::kdf_id(choice->kdf));

    tavrin::TavrinDoc doc;
    doc.version = tavrin::kDocumentVersion;
    doc.fileName = tavrin::document_file_name(choice->in_path);
    doc.cipherAlgo = cipher_id;
    doc.pbkdf = tavrin::pbkdf_record(choice->kdf);
    doc.salt = std::string(tavrin::base64_encoded_length(tavrin::kSaltLength), 'A');  // its length, for sizing
    doc.encryptionMode = tavrin::kModePassword;

    // Opened, and a regular file's size judged, before any prompt: a chunked
    // header that ends past the loader's scan window could never be found.
    // A pipe is streamed, never stored, so its size and mode are known only
    // once it has been read.
    if (verbose) line("Reading file: " + input);
    // The same open input is later handed to seal_document, so the path is not looked up a second
    // time after the prompt.
    auto in = tavrin::PlainInput::open(choice->in_path);
    if (!in) return fail("Failed to read input file", in.error());
    const auto known = in->known_size();
    // When the size is unknown this test is skipped, and seal_document reports an oversized stream
    // as Step::TooLarge.
    if (known && !tavrin::document_fits(doc, *known)) return fail(too_large(*known));
    if (verbose && known) line("  File size: " + std::to_string(*known) + " bytes");

    auto pass = take_password(password, password_file, true);
    if (!pass) return fail(pass.error());
    // Applies to an argument, a file and a typed entry alike, since all three arrive through
    // take_password.
    if (pass->password.empty()) return fail("Password cannot be empty.");

    // Made anew for each run, so the same password gives a different key for every document.
    std::vector<std::uint8_t> salt = tavrin::generate_salt();
    if (verbose) line("Deriving encryption key with " + kdf_id + "...");
    auto key = derive_key(choice->kdf, pass->password, salt);
    if (!key) return fail(key.error());
    // Stores the very salt the key came from, replacing the sizing text; with any other value,
    // decrypt would derive a different key.
    doc.salt = tavrin::base64_encode(salt);

    if (verbose) {
        line("Encrypting with " + cipher_id + "...");
        // The comparison is strict, so an input of exactly kOnePieceLimit bytes is announced as
        // Standard.
        if (known) line(mode_line(*known > tavrin::kOnePieceLimit));
    }
    // `doc` is moved away here; the lines below rely on the copies in cipher_id and kdf_id.
    auto sealed =
        tavrin::seal_document(*in, std::move(doc), choice->cipher, *key, tavrin::output_to(choice->out_path, force));
    if (!sealed) return fail(seal_failure(sealed.error(), *choice));
    if (verbose) {
        // For a pipe, the size and mode are known only from the result, so the lines skipped
        // earlier are printed now.
        if (!known) {
            line("  File size: " + std::to_string(sealed->plaintext_size) + " bytes");
            line(mode_line(sealed->chunked));
        }
        if (sealed->chunked) line("  Chunks: " + std::to_string(sealed->chunks));
        line("  Algorithm: " + cipher_id);
        line("  KDF: " + kdf_id);
    }
    line("Successfully encrypted to: " + choice->out_path.string());
    return {};
}

CliResult cli_decrypt(std::string input, std::optional<std::string> output, std::optional<std::string> password,
                      bool force, bool verbose, std::optional<std::string> password_file) {
    if (!input_exists(input)) return fail("File not found: " + input);
    std::string ext = extension_of(input);
    // The file name decides the accepted formats; the content is looked at later, by the archive
    // check and the loader.
    if (ext != "cry" && ext != "zip") return fail("Invalid file format. Expected .cry or .zip file, got ." + ext);
    auto held = DocumentInput::open(input, ext);
    if (!held) return fail(held.error());
    // Declared in this function because its destructor removes the extracted file. A chunked
    // document is read again while decrypting, so the file has to last until decrypt_content
    // returns.
    std::optional<ExtractedDocument> extracted;
    auto doc_path = document_path(*held, ext, verbose, false, extracted);
    if (!doc_path) return fail(doc_path.error());
    if (verbose) line("Reading file: " + (extracted ? extracted->path().string() : input));
    auto doc = tavrin::load_document(*doc_path);
    if (!doc) return fail("Failed to read .cry file", doc.error());
    // The mode is compared without regard to case, and before the output and password steps, which
    // would be pointless for a document this command can't open.
    if (unicode_upper(doc->encryptionMode) == tavrin::kModeCertificate)
        return fail("Certificate mode is not supported in CLI. Use the GUI application.");

    auto out_path = choose_decrypt_output(*doc, output, force, verbose);
    if (!out_path) return fail(out_path.error());
    auto pass = take_password(password, password_file, false);
    if (!pass) return fail(pass.error());
    auto key = document_key(*doc, pass->password, verbose);
    if (!key) return fail(key.error());
    std::function<std::expected<SecretBytes, CliError>()> other_key;
    // Captures by reference, which is valid because decrypt_content calls it before this function
    // returns. Without a fallback the function object stays empty, and decrypt_content takes that
    // as "no second password".
    if (pass->fallback) other_key = [&] { return document_key(*doc, *pass->fallback, false); };
    auto plain_size = decrypt_content(*doc, *doc_path, *key, *out_path, force, verbose, other_key);
    if (!plain_size) return fail(plain_size.error());
    if (verbose) {
        line("  Algorithm: " + doc->cipherAlgo);
        line("  Decrypted size: " + std::to_string(*plain_size) + " bytes");
    }
    line("Successfully decrypted to: " + out_path->string());
    return {};
}

CliResult cli_info(std::string input, bool verbose) {
    // Info derives no key and asks for no password, so everything it prints comes from the
    // readable part of the document and has not been authenticated.
    if (!input_exists(input)) return fail("File not found: " + input);
    std::string ext = extension_of(input);
    if (ext != "cry" && ext != "zip") return fail("Invalid file format. Expected .cry or .zip file, got ." + ext);
    auto held = DocumentInput::open(input, ext);
    if (!held) return fail(held.error());
    std::optional<ExtractedDocument> extracted;
    // The true adds a blank line after the extraction lines, to set them apart from the report.
    auto doc_path = document_path(*held, ext, verbose, true, extracted);
    if (!doc_path) return fail(doc_path.error());
    auto doc = tavrin::load_document(*doc_path);
    if (!doc) return fail("Failed to read .cry file", doc.error());

    line("File information: " + input);
    line("");
    line("  Version:        " + doc->version);
    line("  Algorithm:      " + doc->cipherAlgo);
    line("  Mode:           " + doc->encryptionMode);
    if (doc->pbkdf) line("  KDF:            " + doc->pbkdf->algorithm);
    // Content that can't be decoded only leaves out the size and streaming lines; the rest of the
    // report is still printed.
    if (auto content = tavrin::base64_decode(doc->content)) {
        std::size_t tags = doc->chunkTags ? doc->chunkTags->size() : 0;
        std::uint64_t size = doc->is_streaming() ? tags * std::uint64_t{1048576} : content->size();
        char kb[64];
        // 1536 bytes print as "1.50". Even the largest 64-bit size needs about twenty characters,
        // well within the buffer.
        std::snprintf(kb, sizeof kb, "%.2f", static_cast<double>(size) / 1024.0);
        line("  Size:           " + std::to_string(size) + " bytes (" + kb + " KB)");
        if (doc->is_streaming())
            line("  Streaming:      Yes (" + std::to_string(tags) + " chunks of " +
                 std::to_string(doc->chunkSize.value_or(0)) + " bytes)");
        else
            line("  Streaming:      No (file < 3MB)");
    }
    if (verbose) {
        line("");
        line("  Technical details:");
        if (doc->salt) line("    Salt (Base64):   " + std::string(first_chars(*doc->salt, 20)) + "...");
        line("    Nonce (Base64):  " + std::string(first_chars(doc->keyNonce, 20)) + "...");
        line("    Tag (Base64):    " + std::string(first_chars(doc->keyTag, 20)) + "...");
        // Documents in certificate mode can be inspected here although decrypt refuses them; the
        // recipient is shown only if the record is present.
        if (unicode_upper(doc->encryptionMode) == tavrin::kModeCertificate && doc->kewc)
            line("    Certificate:     " + doc->kewc->recipient);
        if (doc->pbkdf) {
            line("    KDF rounds:      " + std::to_string(doc->pbkdf->rounds));
            // Memory cost and parallelism are optional in the record and are printed only when it
            // has them.
            if (doc->pbkdf->memoryCost) line("    Memory cost:     " + std::to_string(*doc->pbkdf->memoryCost) + " KB");
            if (doc->pbkdf->parallelism) line("    Parallelism:     " + std::to_string(*doc->pbkdf->parallelism));
        }
        line("    Original file:   " + doc->fileName);
    }
    return {};
}

CliResult run_cli(std::span<std::string> args, std::span<char*> raw_args) {
    Grammar grammar = cli_command();
    ParseOutcome parsed = parse_cli(grammar, args);
    // Has to follow the parsing, which finds where the secrets sit, and comes before any command
    // runs, so they don't stay visible during the prompts and the key derivation. The command
    // still gets its password, because parsed.cli holds its own strings.
    wipe_secret_values(parsed, args, raw_args);
    switch (parsed.kind) {
        case ParseOutcome::Kind::Help:
        case ParseOutcome::Kind::Version:
            std::fputs(parsed.text.c_str(), stdout);
            std::fflush(stdout);
            // Help, version and usage errors end the process here, so the caller receives a result
            // only from a command that ran.
            std::exit(0);
        case ParseOutcome::Kind::UsageError:
            // Pushes out pending output first, so the error text comes last on a shared terminal;
            // the exit status 2 sets a usage error apart from the 0 of help.
            std::fflush(stdout);
            std::fputs(parsed.text.c_str(), stderr);
            std::exit(2);
        case ParseOutcome::Kind::Parsed:
            break;
    }
    // The options are moved, not copied, so the command receives the password string itself and
    // take_password can wipe it there.
    return std::visit(
        [](auto&& c) -> CliResult {
            using T = std::decay_t<decltype(c)>;
            // The final else takes whatever is left as InfoArgs, so a new subcommand in Cli needs
            // its own branch before it.
            if constexpr (std::is_same_v<T, EncryptArgs>)
                return cli_encrypt(std::move(c.input), std::move(c.output), std::move(c.password), std::move(c.algo),
                                   std::move(c.kdf), c.force, c.verbose, std::move(c.password_file));
            else if constexpr (std::is_same_v<T, DecryptArgs>)
                return cli_decrypt(std::move(c.input), std::move(c.output), std::move(c.password), c.force, c.verbose,
                                   std::move(c.password_file));
            else
                return cli_info(std::move(c.input), c.verbose);
        },
        std::move(parsed.cli));
}

}  // namespace corvalen::cli
