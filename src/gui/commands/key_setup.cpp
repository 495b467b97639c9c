/*
 * Makes a fresh content key and wraps it through the certificate store for the sender, the
 * recipient or both, leaving base64 text in kewc. wrap_content_key opens the store, handles the
 * sender first and the recipient second, and last checks that at least one wrap came out. Failures
 * on the way end the call with a CommandError that carries a key and a message. Identities and
 * certificates taken from the store hold a context, which this code releases once they are used or
 * set aside.
 */
#include "gui/commands/key_setup.hpp"

#include "crypto/random.hpp"
#include "util/base64.hpp"

namespace corvalen::gui {

namespace {

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

void release(tavrin::CertificateIdentity& identity) { tavrin::free_certificate_context(identity.context); }

CommandError sender_not_found() {
    return {"senderCertificateNotFound", "Sender certificate not found (expired or removed)"};
}

// A certificate that is in the store but expired is said as that, not as missing.
CommandError sender_missing(tavrin::CertificateStore& store, const std::string& serial, const std::string& name) {
    if (store.holds_expired(serial, name)) return {"senderCertificateExpired", "Sender certificate expired"};
    return sender_not_found();
}

}  // namespace

// Takes over the whole list: the first match moves out with its context still held, and every
// other entry, a second match included, is released here. The caller has to release the one it
// gets.
std::optional<tavrin::CertificateIdentity> find_sender_identity(std::vector<tavrin::CertificateIdentity> identities,
                                                                std::string_view serial_number,
                                                                std::string_view common_name) {
    std::optional<tavrin::CertificateIdentity> found;
    for (auto& identity : identities) {
        if (!found && identity.detail.serialNumber == serial_number && identity.detail.commonName == common_name) {
            found = std::move(identity);
        } else {
            release(identity);
        }
    }
    return found;
}

namespace {

// The sender as listed with a key that could be checked: a locked key is
// unlocked first (one prompt) and the sender looked up again. A key that stays
// out of reach is an error, never a sender taken as missing or as usable
// without its key checked.
tavrin::Result<std::optional<tavrin::CertificateIdentity>> find_checked_sender(tavrin::CertificateStore& store,
                                                                               std::string_view serial_number,
                                                                               std::string_view common_name) {
    auto listing = store.list_identities_checked(tavrin::KeyUsageMode::Encryption);
    auto identity = find_sender_identity(std::move(listing.identities), serial_number, common_name);
    if (!identity) {
        // A listing problem counts only when the sender was not found, since it may be what hid
        // the sender; an empty result would be read by the caller as a missing certificate.
        if (listing.problem) return tavrin::fail(*listing.problem);
        return identity;
    }
    if (!identity->key_locked) return identity;
    // The locked entry is let go before unlocking because the second listing brings its own; if
    // unlocking fails, nothing is left to free.
    release(*identity);
    if (auto unlocked = store.unlock_keys(); !unlocked) return tavrin::fail(unlocked.error());
    listing = store.list_identities_checked(tavrin::KeyUsageMode::Encryption);
    identity = find_sender_identity(std::move(listing.identities), serial_number, common_name);
    // One unlock is the limit: a sender still locked in the second listing is released and
    // reported as KeyringLocked, not tried again.
    if (identity && identity->key_locked) {
        release(*identity);
        return tavrin::fail(tavrin::ErrorKind::KeyringLocked);
    }
    if (!identity && listing.problem) return tavrin::fail(*listing.problem);
    return identity;
}

}  // namespace

// The key is the same for sender and recipient, so only the message tells the cause.
CommandError map_wrap_error(const tavrin::TavrinError& e) {
    return {"certificateEncryptFailed", tavrin::format_error_message(e)};
}

std::expected<WrappedContentKey, CommandError> wrap_content_key(const VeduzSettings& settings,
                                                                const std::optional<CertificateParams>& params) {
    return wrap_content_key(settings, params, [] { return tavrin::open_certificate_store(); });
}

std::expected<WrappedContentKey, CommandError> wrap_content_key(const VeduzSettings& settings,
                                                                const std::optional<CertificateParams>& params,
                                                                const StoreOpener& open_store) {
    WrappedContentKey out{tavrin::generate_content_key(), {}};

    auto store = open_store();
    if (!store) return std::unexpected(command_error_of(store.error()));

    const bool sender_set = present(settings.myIdSerialNumber) && present(settings.myIdCommonName);
    if (sender_set) {
        auto sender = find_checked_sender(**store, *settings.myIdSerialNumber, *settings.myIdCommonName);
        if (!sender) return std::unexpected(command_error_of(sender.error()));
        auto& identity = *sender;
        if (identity) {
            auto wrapped = (*store)->encrypt_for_certificate(*identity, out.content_key);
            // Released before the result is checked, so that a failed wrap frees the identity too.
            release(*identity);
            if (!wrapped) return std::unexpected(map_wrap_error(wrapped.error()));
            out.kewc.me = tavrin::base64_encode(*wrapped);
        } else if (!settings.allowEncryptionWithoutSenderCert) {
            // This user asked for a sender on every document: one the sender
            // could not open is not written.
            return std::unexpected(sender_missing(**store, *settings.myIdSerialNumber, *settings.myIdCommonName));
        }
    }

    std::optional<std::string> recipient;
    const bool recipient_requested =
        params && present(params->recipientSerialNumber) && present(params->recipientCommonName);
    if (recipient_requested) {
        auto certificate = (*store)->find_certificate(*params->recipientSerialNumber, *params->recipientCommonName);
        // Only CertificateNotFound goes on to the expired or missing answers below; any other
        // error is passed on under its own key.
        if (!certificate && certificate.error() != tavrin::ErrorKind::CertificateNotFound)
            return std::unexpected(command_error_of(certificate.error()));
        if (!certificate) {
            if ((*store)->holds_expired(*params->recipientSerialNumber, *params->recipientCommonName))
                return std::unexpected(CommandError{"recipientCertificateExpired", "Recipient certificate expired"});
            return std::unexpected(CommandError{"recipientCertificateNotFound", "Recipient certificate not found"});
        }
        auto wrapped = (*store)->encrypt_for_certificate(*certificate, out.content_key);
        release(*certificate);
        if (!wrapped) return std::unexpected(map_wrap_error(wrapped.error()));
        recipient = tavrin::base64_encode(*wrapped);
    }

    // No wrap at this point means no recipient was requested, and the sender is either not set or
    // set but absent with allowEncryptionWithoutSenderCert on. The second case is answered with
    // what became of the sender.
    if (!out.kewc.me && !recipient) {
        if (sender_set)
            return std::unexpected(sender_missing(**store, *settings.myIdSerialNumber, *settings.myIdCommonName));
        return std::unexpected(
            CommandError{"certificateRequired", "At least one certificate (sender or recipient) is required"});
    }
    // The recipient field is filled in every successful result: with a sender alone it repeats the
    // sender's wrap, so both fields hold the same text. With a recipient alone, me stays empty.
    out.kewc.recipient = recipient ? std::move(*recipient) : *out.kewc.me;
    return out;
}

}  // namespace corvalen::gui
