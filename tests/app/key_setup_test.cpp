/*
 * Checks how a content key is wrapped for a sender and a recipient, using a temporary store filled
 * with fixture certificates. The wrapping tests pass settings, recipient parameters and a function
 * that opens the store, then look at the wrapped copies or at the key and message of the error.
 * One test unwraps both copies again to compare them with the content key. Certificates are looked
 * up by serial number and common name together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "../core/cert_test_fixtures.hpp"
#include "gui/commands/key_setup.hpp"
#include "util/base64.hpp"

using namespace corvalen::gui;
using cert_test::TempStore;

namespace {

// Changes only the sender's two fields and leaves the defaults elsewhere. An absent value and an
// empty string are different inputs here, and the tests use both for a sender that is not set.
VeduzSettings with_sender(std::optional<std::string> serial, std::optional<std::string> common_name) {
    VeduzSettings s = create_default_veduz_settings();
    s.myIdSerialNumber = std::move(serial);
    s.myIdCommonName = std::move(common_name);
    return s;
}

CertificateParams recipient(std::string serial, std::string common_name) {
    return CertificateParams{std::move(serial), std::move(common_name)};
}

// The returned function holds a reference to the store and opens it when called, so the store must
// outlive it.
StoreOpener opener_of(const TempStore& store) {
    return [&store]() -> tavrin::Result<std::unique_ptr<tavrin::CertificateStore>> { return store.store(); };
}

struct Failure {
    const char* key;
    const char* message;
};

TEST(KeySetup, FailuresInTheOrderOfTheSteps) {
    TempStore store;
    store.add_der("other_key");  // a recipient without key
    store.add_p12("ec");         // an identity whose key cannot wrap
    const auto alice = with_sender("0a1b", "Alice Martin");
    const auto elliptic = with_sender("0e01", "Elliptic");
    struct Case {
        const char* name;
        VeduzSettings settings;
        std::optional<CertificateParams> params;
        Failure expected;
    };
    // A pair counts only when complete: in the second case the sender has a name without a serial
    // and the recipient a serial without a name, so neither is set. In the third, empty sender
    // strings raise no sender error, and "0B05" is not found although the store holds "0b05",
    // since case matters. In the last, sender and recipient would both fail, and the sender's
    // error is the one returned.
    const Case cases[] = {
        {"identity set but gone, no recipient",
         alice,
         std::nullopt,
         {"senderCertificateNotFound", "Sender certificate not found (expired or removed)"}},
        {"nothing set",
         with_sender(std::nullopt, "Alice Martin"),
         recipient("0b05", ""),
         {"certificateRequired", "At least one certificate (sender or recipient) is required"}},
        {"recipient not in the store",
         with_sender("", ""),
         recipient("0B05", "Other Key"),
         {"recipientCertificateNotFound", "Recipient certificate not found"}},
        // The sender is settled before the recipient is looked up.
        {"sender wrap fails first",
         elliptic,
         recipient("0B05", "Other Key"),
         {"certificateEncryptFailed", "Certificate public key extraction failed"}},
    };
    for (const auto& c : cases) {
        auto r = wrap_content_key(c.settings, c.params, opener_of(store));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().key, c.expected.key) << c.name;
        EXPECT_EQ(r.error().message, c.expected.message) << c.name;
    }

    // The opener's own error comes through as a key and message. Alice is set but missing from the
    // store, so without the failed opening this would be senderCertificateNotFound.
    auto unopened = wrap_content_key(alice, std::nullopt, [] {
        return tavrin::Result<std::unique_ptr<tavrin::CertificateStore>>(
            tavrin::fail(tavrin::ErrorKind::CertificateImport));
    });
    ASSERT_FALSE(unopened.has_value());
    EXPECT_EQ(unopened.error().key, "TAVRIN_ERROR_CERTIFICATE_IMPORT");
    EXPECT_EQ(unopened.error().message, "Certificate import failed");
}

// A set sender that is not found (expired, or gone from the store) stops the
// encryption unless the user allows documents without a sender's copy.
TEST(KeySetup, SenderNotFoundButRecipientFound) {
    TempStore store;
    store.add_der("other_key");
    // Valid when imported, expired now.
    store.add_p12("expired", cert_test::fixed_clock(cert_test::utc(2020, 1, 1, 12)));
    // Two ways to be without a sender: 0c01 is in the store but expired, and 0a1b was never added.
    // Each runs with the permission off and on, which makes four combinations.
    for (const auto& [serial, common_name] : {std::pair{"0c01", "Expired"}, std::pair{"0a1b", "Alice Martin"}}) {
        for (bool allow : {false, true}) {
            SCOPED_TRACE(std::string(common_name) + (allow ? ", allowed" : ", required"));
            VeduzSettings settings = with_sender(serial, common_name);
            settings.allowEncryptionWithoutSenderCert = allow;
            auto r = wrap_content_key(settings, recipient("0b05", "Other Key"), opener_of(store));
            if (!allow) {
                ASSERT_FALSE(r.has_value());
                // In the store but expired is said as that.
                const bool expired = std::string_view(serial) == "0c01";
                EXPECT_EQ(r.error().key, expired ? "senderCertificateExpired" : "senderCertificateNotFound");
                EXPECT_EQ(r.error().message,
                          expired ? "Sender certificate expired" : "Sender certificate not found (expired or removed)");
                continue;
            }
            // With the permission the wrap goes on for the recipient alone: the content key is
            // made as usual and the sender's copy stays empty.
            ASSERT_TRUE(r.has_value()) << r.error().key;
            EXPECT_EQ(r->content_key.size(), 32u);
            EXPECT_FALSE(r->kewc.me.has_value());
            auto wrapped = tavrin::base64_decode(r->kewc.recipient);
            ASSERT_TRUE(wrapped.has_value());
            EXPECT_EQ(wrapped->size(), 256u);
        }
    }
}

TEST(KeySetup, BothKeysOpenWithTheirOwnIdentity) {
    TempStore store;
    // Both are added as p12 files, with their private keys. A recipient added with add_der could
    // be wrapped for, but its copy could not be opened below.
    store.add_p12("rsa_ku");
    store.add_p12("other_key");
    auto r = wrap_content_key(with_sender("0a1b", "Alice Martin"), recipient("0b05", "Other Key"), opener_of(store));
    ASSERT_TRUE(r.has_value()) << r.error().key;
    ASSERT_TRUE(r->kewc.me.has_value());
    EXPECT_NE(*r->kewc.me, r->kewc.recipient);

    auto s = store.store();
    struct Entry {
        const std::string* wrapped;
        const char* serial;
        const char* common_name;
    };
    // Pairs each copy with the identity it was made for; a copy opened with the other one's key
    // would not give the content key.
    for (const Entry& e :
         {Entry{&*r->kewc.me, "0a1b", "Alice Martin"}, Entry{&r->kewc.recipient, "0b05", "Other Key"}}) {
        auto identity = s->find_identity(e.serial, e.common_name);
        ASSERT_TRUE(identity.has_value()) << e.serial;
        auto key = s->decrypt_with_identity(*identity, *tavrin::base64_decode(*e.wrapped));
        ASSERT_TRUE(key.has_value()) << e.serial;
        // The form with four iterators also compares the lengths, so a key that is merely a prefix
        // of the other fails.
        EXPECT_TRUE(std::equal(key->begin(), key->end(), r->content_key.begin(), r->content_key.end())) << e.serial;
    }
}

TEST(KeySetup, SenderIsTheFirstExactMatch) {
    TempStore store;
    store.add_p12("rsa_ku");
    auto s = store.store();
    auto listed = s->list_identities(tavrin::KeyUsageMode::Encryption);
    ASSERT_EQ(listed.size(), 1u);
    // An upper-case serial or a lower-case name finds nothing, as the match is byte for byte. The
    // list is moved only into the last call, because the first two must leave it intact.
    EXPECT_FALSE(find_sender_identity(listed, "0A1B", "Alice Martin").has_value());
    EXPECT_FALSE(find_sender_identity(listed, "0a1b", "alice martin").has_value());
    auto found = find_sender_identity(std::move(listed), "0a1b", "Alice Martin");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->detail.commonName, "Alice Martin");
}

}  // namespace
