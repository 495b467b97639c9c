/*
 * Opens an encrypted document with a content key that comes either from a password or from a
 * certificate identity, then writes the result out. Each path prepares the input, loads the
 * document, checks that its mode and key fields suit the path, obtains the key and passes it to
 * decrypt_document_content. The two certificate commands share one template and differ only in the
 * task that unwraps the key, which is run through the main thread. Failures along the way become a
 * DecryptResult, so the caller reads success or error from the same type.
 */
#include "gui/commands/decrypt_commands.hpp"

#include <algorithm>
#include <utility>

#include "certs/certificate_store.hpp"
#include "crypto/kdf.hpp"
#include "gui/commands/decrypt_content.hpp"
#include "gui/commands/path_text.hpp"
#include "gui/runtime/main_thread.hpp"
#include "util/base64.hpp"
#include "util/secure_buffer.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

namespace {

DecryptResult success_of(const fs::path& written, const std::string& file_name) {
    DecryptResult r;
    r.success = true;
    r.outputPath = path_text(written);
    r.fileName = file_name;
    return r;
}

// Without an output path the target holds nullopt beside the input, which leaves the destination
// to the code that consumes the target.
OutputTarget target_of(const DecryptInput& in, const std::optional<std::string>& output_path) {
    return OutputTarget{output_path ? std::optional<fs::path>(fs::path(*output_path)) : std::nullopt, in.input};
}

// What a certificate-store task hands back: the content key, or an error
// key with its message.
using ContentKeyAnswer = std::expected<tavrin::SecretBytes, CommandError>;

// One non-empty entry is enough: an empty recipient with a filled `me` passes, an empty recipient
// with `me` absent does not. Only presence is tested here; an entry that is not valid base64 is
// dropped later, during unwrapping.
bool usable_kewc(const std::optional<tavrin::KewcConfig>& kewc) {
    return kewc && (!kewc->recipient.empty() || (kewc->me && !kewc->me->empty()));
}

// The key of an identity that does not open the document.
constexpr std::string_view kNoFitKey = "certificateDecryptionFailed";

// Errors of the unwrapping itself: this identity's key does not open the entry.
bool wrong_key(const tavrin::TavrinError& e) {
    // A kind listed here is reported as a key that does not fit; one left out keeps its own
    // message, which then takes precedence in the final error. Adding a kind therefore hides its
    // message from the user.
    return e == tavrin::ErrorKind::CertificateIdentityNotFound ||
           e == tavrin::ErrorKind::CertificatePrivateKeyExtract || e == tavrin::ErrorKind::CertificateDecryptData;
}

// Tries the recipient entry, then `me`, and returns the first that decrypts to exactly kKeyLength
// bytes. For example, with a recipient that this identity cannot open and a `me` that it can, the
// first failure is passed over and the key from `me` is returned.
ContentKeyAnswer unwrap_kewc_with_identity(tavrin::CertificateStore& store, const tavrin::CertificateIdentity& identity,
                                           const tavrin::KewcConfig& kewc) {
    // A key that could not be read (a failing disk, the credential store) is
    // said as that, never as a key that does not fit.
    std::optional<CommandError> unreadable;
    const std::optional<std::string> entries[] = {kewc.recipient, kewc.me};
    for (const auto& entry : entries) {
        if (!entry || entry->empty()) continue;
        auto wrapped = tavrin::base64_decode(*entry);
        // A badly encoded entry is skipped rather than ending the search, since the other may
        // still open.
        if (!wrapped) continue;
        auto key = store.decrypt_with_identity(identity, *wrapped);
        if (!key) {
            // Only the first unreadable error is kept, and the loop goes on: a later entry that
            // opens makes it irrelevant.
            if (!unreadable && !wrong_key(key.error())) unreadable = command_error_of(key.error());
            continue;
        }
        tavrin::SecretBytes secret = tavrin::to_secret(*key);
        // Wiped before the length check, so the plain bytes are cleared whether the key is
        // accepted or rejected.
        tavrin::secure_wipe(*key);
        if (secret.size() == tavrin::kKeyLength) return secret;
    }
    if (unreadable) return std::unexpected(std::move(*unreadable));
    return std::unexpected(CommandError{std::string(kNoFitKey), "Failed to decrypt KEWC with this identity"});
}

// Contexts are freed by hand: each identity taken from a listing or a lookup needs one release on
// every way out, and its context must not be used afterwards.
void release(tavrin::CertificateIdentity& identity) { tavrin::free_certificate_context(identity.context); }

// A locked key asks the user once, before any identity is tried: one prompt
// for the whole decryption, and a dismissed one is said as such.
std::optional<CommandError> unlock_if_locked(tavrin::CertificateStore& store,
                                             const std::vector<tavrin::CertificateIdentity>& identities) {
    const bool locked = std::ranges::any_of(identities, [](const auto& i) { return i.key_locked; });
    if (!locked) return std::nullopt;
    if (auto unlocked = store.unlock_keys(); !unlocked) return command_error_of(unlocked.error());
    return std::nullopt;
}

// Runs on the main thread.
ContentKeyAnswer unwrap_with_named_identity(const std::string& serial, const std::string& common_name,
                                            const std::optional<std::string>& password,
                                            const tavrin::KewcConfig& kewc) {
    auto store = tavrin::open_certificate_store();
    if (!store) return std::unexpected(command_error_of(store.error()));
    // An expired identity still opens what was made for it. The password is not used.
    (void)password;
    auto identity = (*store)->find_decryption_identity(serial, common_name);
    if (!identity) {
        // Not found because the keys are out of reach is said as that.
        auto problem = (*store)->list_decryption_identities(tavrin::KeyUsageMode::Encryption).problem;
        return std::unexpected(command_error_of(problem ? *problem : identity.error()));
    }
    // Unlocking comes before the unwrap, so a refusal is reported with its own error and not as a
    // key that does not fit.
    if (identity->key_locked) {
        if (auto unlocked = (*store)->unlock_keys(); !unlocked) {
            // This return bypasses the release further down, so the identity is freed here.
            release(*identity);
            return std::unexpected(command_error_of(unlocked.error()));
        }
    }
    auto key = unwrap_kewc_with_identity(**store, *identity, kewc);
    release(*identity);
    return key;
}

// Runs on the main thread.
ContentKeyAnswer unwrap_with_any_identity(const tavrin::KewcConfig& kewc) {
    auto store = tavrin::open_certificate_store();
    if (!store) return std::unexpected(command_error_of(store.error()));
    auto listing = (*store)->list_decryption_identities(tavrin::KeyUsageMode::Encryption);
    auto& listed = listing.identities;
    if (listed.empty()) {
        // No identity because the keys are out of reach is not "none".
        if (listing.problem) return std::unexpected(command_error_of(*listing.problem));
        return std::unexpected(CommandError{"noIdentityFound", "No identity certificates found"});
    }
    if (auto refused = unlock_if_locked(**store, listed)) {
        for (auto& identity : listed) release(identity);
        return std::unexpected(std::move(*refused));
    }
    // Starts as the general failure and is replaced only by a key that opened, so running out of
    // candidates needs no separate case.
    ContentKeyAnswer answer =
        std::unexpected(CommandError{"certificateDecryptionFailed", "Decryption failed with all available identities"});
    // When none opens it, an identity whose key or store could not be read
    // is the reason given.
    std::optional<CommandError> unreadable;
    for (const auto& candidate : listed) {
        // Fetched afresh: the first identity of the store with this name is the one tried.
        auto identity = (*store)->find_decryption_identity(candidate.detail.serialNumber, candidate.detail.commonName);
        if (!identity) {
            // An identity that is no longer found is passed over silently; another lookup error is
            // remembered as a possible reason. If the first candidate is gone, the second
            // unreadable and the third opens the document, the remembered error is dropped and the
            // key is returned.
            if (!unreadable && identity.error() != tavrin::ErrorKind::CertificateNotFound)
                unreadable = command_error_of(identity.error());
            continue;
        }
        auto key = unwrap_kewc_with_identity(**store, *identity, kewc);
        // Releases the freshly fetched identity only; the listed one it was looked up from has a
        // context of its own, freed after the loop.
        release(*identity);
        if (key) {
            answer = std::move(*key);
            break;
        }
        // Compares the error key set by unwrap_kewc_with_identity, so both must keep using
        // kNoFitKey; otherwise a plain misfit would be taken for an unreadable key.
        if (!unreadable && key.error().key != kNoFitKey) unreadable = std::move(key.error());
    }
    // Reached after a success as well, because the loop leaves by break and not by return.
    for (auto& identity : listed) release(identity);
    if (!answer && unreadable) return std::unexpected(std::move(*unreadable));
    return answer;
}

template <class Task>
ContentKeyAnswer on_main_thread(const AppHandle& app, Task task) {
    // There are two layers of failure: the outer one means the main thread gave no answer, the
    // inner one is the task's own error and is passed on unchanged.
    auto answered = app.main_thread().call(std::move(task));
    if (!answered) return std::unexpected(CommandError{"certificateDecryptionFailed", std::string(kMainThreadError)});
    return std::move(*answered);
}

// Mode and entries are checked before `obtain_key` runs, so a document that cannot be opened this
// way never leads to an unlock prompt. `obtain_key` receives the document's KEWC and returns the
// content key or the error to show.
template <class ObtainKey>
DecryptResult decrypt_with_certificate_key(const std::string& file_path, const std::optional<std::string>& output_path,
                                           ObtainKey obtain_key) {
    auto in = prepare_decrypt_input(file_path);
    if (!in) return in.error();
    auto doc = tavrin::load_document(in->document);
    // The file name is not known until the document has loaded, hence the empty one.
    if (!doc) return decrypt_error_of("", doc.error());
    const std::string& name = doc->fileName;
    if (doc->encryptionMode != tavrin::kModeCertificate)
        return make_decrypt_error(name, {"invalidFormat", "File is not in certificate mode"});
    if (!usable_kewc(doc->kewc))
        return make_decrypt_error(name, {"invalidFormat", "No KEWC (encrypted key) found in file"});

    ContentKeyAnswer key = obtain_key(*doc->kewc);
    if (!key) return make_decrypt_error(name, key.error());

    auto written = decrypt_document_content(*doc, *key, in->document, target_of(*in, output_path));
    if (!written) return written.error();
    return success_of(*written, name);
}

}  // namespace

// The key is derived from the password and the document's salt, with the function picked by the
// algorithm name stored in the document. An unknown name is refused rather than replaced by a
// default.
CommandResult<DecryptResult> decrypt_file(const std::string& file_path, const std::string& password,
                                          const std::optional<std::string>& output_path) {
    auto in = prepare_decrypt_input(file_path);
    if (!in) return in.error();
    auto doc = tavrin::load_document(in->document);
    if (!doc) return decrypt_error_of("", doc.error());
    const std::string& name = doc->fileName;

    if (doc->encryptionMode != tavrin::kModePassword)
        return make_decrypt_error(name, {"invalidFormat", "File is not in password mode"});
    if (!doc->pbkdf || !doc->salt)
        return make_decrypt_error(name, {"invalidFormat", "Missing PBKDF configuration or salt"});
    auto salt = tavrin::base64_decode(*doc->salt);
    if (!salt) return make_decrypt_error(name, {"invalidFormat", "Invalid salt encoding"});

    // Holds an error until one of the branches below assigns a derived key.
    tavrin::Result<tavrin::SecretBytes> key = tavrin::fail(tavrin::ErrorKind::KeyDerivation);
    if (doc->pbkdf->algorithm == tavrin::kKdfArgon2id) {
        key = tavrin::derive_key_argon2id(std::string_view(password), *salt);
    } else if (doc->pbkdf->algorithm == tavrin::kKdfPbkdf2) {
        key = tavrin::derive_key_pbkdf2(std::string_view(password), *salt);
    } else {
        return make_decrypt_error(name, {"invalidFormat", "Unsupported KDF algorithm: " + doc->pbkdf->algorithm});
    }
    if (!key) return decrypt_error_of(name, key.error());
    if (key->size() != tavrin::kKeyLength)
        return make_decrypt_error(name, {"decryptionFailed", "Invalid key length from KDF"});

    // A wrong password also derives a key of the right length, so the checks above cannot notice
    // it; it can only show once the content is decrypted.
    auto written = decrypt_document_content(*doc, *key, in->document, target_of(*in, output_path));
    if (!written) return written.error();
    return success_of(*written, name);
}

CommandResult<DecryptResult> decrypt_file_with_certificate(const AppHandle& app, const std::string& file_path,
                                                           const std::string& certificate_serial_number,
                                                           const std::string& certificate_common_name,
                                                           const std::optional<std::string>& certificate_password,
                                                           const std::optional<std::string>& output_path) {
    return decrypt_with_certificate_key(file_path, output_path, [&](const tavrin::KewcConfig& kewc) {
        // The strings and the KEWC are captured by value, so the task owns what it reads on the
        // other thread.
        return on_main_thread(app, [serial = certificate_serial_number, common_name = certificate_common_name,
                                    password = certificate_password, kewc]() {
            return unwrap_with_named_identity(serial, common_name, password, kewc);
        });
    });
}

CommandResult<DecryptResult> decrypt_file_with_any_certificate(const AppHandle& app, const std::string& file_path,
                                                               const std::optional<std::string>& p12_password,
                                                               const std::optional<std::string>& output_path) {
    (void)p12_password;  // the keys are in the store
    return decrypt_with_certificate_key(file_path, output_path, [&](const tavrin::KewcConfig& kewc) {
        return on_main_thread(app, [kewc]() { return unwrap_with_any_identity(kewc); });
    });
}

}  // namespace corvalen::gui
