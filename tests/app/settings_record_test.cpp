/*
 * Checks the settings record on its ways in and out: written as a reply, read as an argument from
 * the page, and read from the key-value store. The two readers differ on purpose in strictness: an
 * argument with a missing or wrongly typed member is rejected with an exact message, while a
 * stored value that cannot be used falls back without an error. The test records come from the
 * shared fixture, which walks the field list, so key order and record length follow that list.
 * Some expectations still spell out keys and defaults and have to change with the record.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "certs/certificate_json.hpp"
#include "gui/commands/settings_record.hpp"
#include "gui/dispatch/arg_readers.hpp"
#include "gui/dispatch/replies.hpp"
#include "settings_fixture.hpp"

namespace corvalen::gui {
namespace {

using nlohmann::json;

using testing::change;
using testing::reply_json;
using testing::sample_settings;
using testing::settings_array;
using testing::settings_index;
using testing::settings_keys;
using testing::settings_object;

// A settings object with every required member, as the page sends it.
json full_settings_object() { return settings_object(sample_settings()); }
// The array form has no keys, so each value's position must match the field list's order.
json full_settings_array() { return settings_array(sample_settings()); }

// Each row of the field list names a member of its own under its own key: the
// member one row changes shows in the reply under that key alone, and comes
// back whole from the store and from the page's record.
TEST(SettingsFields, EveryRowReadsAndWritesItsOwnMember) {
    const VeduzSettings defaults = create_default_veduz_settings();
    const auto default_reply = reply_json(defaults);
    const std::vector<std::string> keys = settings_keys();
    // The rows are counted by this key list, so it must be as long as the written record or a
    // member would go unchecked.
    ASSERT_EQ(keys.size(), default_reply.size());

    for (std::size_t row = 0; row < keys.size(); ++row) {
        const std::string& key = keys[row];
        VeduzSettings changed = defaults;
        // Counts the visited rows, since the visitor is given no index. For row 2 the first two
        // calls only count and the third changes its member.
        std::size_t at = 0;
        visit_settings_fields(changed, [&](std::string_view, auto& member) {
            if (at++ == row) change(member);
        });
        // If the change left the value as it was, the checks below would pass without showing
        // anything.
        ASSERT_NE(changed, defaults) << key;

        const auto reply = reply_json(changed);
        for (const auto& [k, v] : reply.items()) {
            if (k == key)
                EXPECT_NE(v, default_reply[k]) << key;
            else
                EXPECT_EQ(v, default_reply[k]) << key << " changed " << k;
        }

        // The reply is an ordered_json and the readers take plain json, so the value is converted
        // by way of its text.
        const json stored = json::parse(reply[key].dump());
        // The store answers for this one key only. Equality with the changed record then shows two
        // things: the value came back whole, and the absent keys were given their defaults.
        const auto read = read_stored_settings([&](std::string_view k) -> std::optional<json> {
            if (k == key) return stored;
            return std::nullopt;
        });
        EXPECT_EQ(read, changed) << key;

        // The argument reader gets the full record, because unlike the store reader it rejects
        // missing members.
        const auto argument = read_veduz_settings(json::parse(reply.dump()));
        ASSERT_TRUE(argument) << key << ": " << argument.error();
        EXPECT_EQ(*argument, changed) << key;
    }
}

TEST(SettingsReply, DefaultsWrittenInDeclarationOrder) {
    // The comparison is of exact text, so it also fixes the key order. That works because
    // reply_json keeps the written order; plain json would sort the keys.
    EXPECT_EQ(reply_json(create_default_veduz_settings()).dump(),
              R"({"cipherAlgo":"AES-GCM_AAD_256","pbkdfAlgo":"PBKDF2","encryptionMode":"PASSWORD",)"
              R"("encryptedFileFormat":"cry","myIdSerialNumber":null,"myIdCommonName":null,)"
              R"("myIdIssuerOrganization":null,"myIdIssuerCountry":null,"myIdIssuerName":null,)"
              R"("myIdStorage":{"type":"unknown"},"allowEncryptionWithoutSenderCert":false,"myLanguage":"en"})");
    // Absent settings are written as null and the key is not left out, so a reply has the same
    // three keys on success and on failure.
    SettingsResult failed{false, std::nullopt, "settingsSave"};
    EXPECT_EQ(reply_json(failed).dump(), R"({"success":false,"settings":null,"errorKey":"settingsSave"})");
}

TEST(SettingsArgument, ObjectAndArrayFormsRead) {
    const VeduzSettings sample = sample_settings();
    // Guards the two comparisons below: a reader that ignored its input and returned defaults must
    // not pass.
    ASSERT_NE(sample, create_default_veduz_settings());
    auto from_object = read_veduz_settings(full_settings_object());
    ASSERT_TRUE(from_object) << from_object.error();
    EXPECT_EQ(*from_object, sample);

    auto from_array = read_veduz_settings(full_settings_array());
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(*from_array, sample);

    // An identity text may be null in either form.
    json object = full_settings_object();
    object["myIdIssuerOrganization"] = nullptr;
    json array = full_settings_array();
    // The position is looked up by key, so the test stays right when a row is added before this
    // one.
    array[settings_index("myIdIssuerOrganization")] = nullptr;
    for (const json& v : {object, array}) {
        auto read = read_veduz_settings(v);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->myIdIssuerOrganization, std::nullopt) << v.dump();
    }
    // A token storage carries its slot through the reader, and the slot stays text.
    object["myIdStorage"] = json::parse(R"({"type":"token","slot":"3"})");
    EXPECT_EQ(tavrin::storage_type_to_json(read_veduz_settings(object)->myIdStorage).dump(),
              R"({"type":"token","slot":"3"})");
}

TEST(SettingsArgument, ExtraMembersIgnoredAndStorageNormalised) {
    json v = full_settings_object();
    // A key outside the record must not cause a rejection, nor does it leave a trace in the
    // result.
    v["somethingElse"] = json::array({1, 2});
    v["myIdStorage"] = json::parse(R"({"slot":"2","type":"token","extra":1})");
    auto s = read_veduz_settings(v);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(tavrin::storage_type_to_json(s->myIdStorage).dump(), R"({"type":"token","slot":"2"})");
    // A slot has meaning for a token only, so it is dropped for a keychain. In the token value
    // above, the extra member goes and "type" is written first whatever the input order.
    v["myIdStorage"] = json::parse(R"({"type":"keychain","slot":"2"})");
    EXPECT_EQ(tavrin::storage_type_to_json(read_veduz_settings(v)->myIdStorage).dump(), R"({"type":"keychain"})");
}

// Holds a function that builds the bad record, so each case starts from a fresh valid one and
// differs from it only by its own fault.
struct RejectCase {
    const char* name;
    std::function<json()> make;
    std::string message;
};

TEST(SettingsArgument, RejectionTexts) {
    // The returned lambda keeps the pointer, not the text, so the key must be a string literal or
    // otherwise outlive the table.
    auto without = [](const char* key) {
        return [key] {
            json v = full_settings_object();
            v.erase(key);
            return v;
        };
    };
    // The value is copied into the returned lambda, because the parameter is gone by the time the
    // case runs.
    auto with = [](const char* key, json value) {
        return [key, value] {
            json v = full_settings_object();
            v[key] = value;
            return v;
        };
    };
    // The count comes from the field list. With the twelve members of the default reply, the short
    // case has 11 values and expects "invalid length 11, expected struct VeduzSettings with 12
    // elements", and the long one expects "invalid length 13".
    const std::size_t fields = settings_keys().size();
    const std::string expected_length = "expected struct VeduzSettings with " + std::to_string(fields) + " elements";
    // Cuts values from the end or adds texts until there are n. The values in front stay valid, so
    // the length is the only fault to report.
    auto array_of = [](std::size_t n) {
        return [n] {
            json v = full_settings_array();
            while (v.size() > n) v.erase(v.size() - 1);
            while (v.size() < n) v.push_back("x");
            return v;
        };
    };
    const std::vector<RejectCase> cases = {
        {"missing language", without("myLanguage"), "missing field `myLanguage`"},
        {"missing storage", without("myIdStorage"), "missing field `myIdStorage`"},
        // Missing members are reported in declaration order.
        {"two missing",
         [] {
             // The two keys are erased in reverse of their declaration, so the expected message
             // cannot come from the order of these calls.
             json v = full_settings_object();
             v.erase("myLanguage");
             v.erase("pbkdfAlgo");
             return v;
         },
         "missing field `pbkdfAlgo`"},
        // A bad present value wins over a missing member.
        {"bad value and missing",
         [] {
             // A missing member can be reported only after every present value has been read,
             // which is why the number in myLanguage is named although cipherAlgo is declared
             // first.
             json v = full_settings_object();
             v.erase("cipherAlgo");
             v["myLanguage"] = 7;
             return v;
         },
         "invalid type: integer `7`, expected a string"},
        // Members are read in byte order of their keys: "cipherAlgo" < "pbkdfAlgo".
        {"first bad by key order",
         [] {
             // Plain json keeps an object's keys sorted, so the order of these two assignments has
             // no effect on which value is read first.
             json v = full_settings_object();
             v["pbkdfAlgo"] = true;
             v["cipherAlgo"] = 1.5;
             return v;
         },
         "invalid type: floating point `1.5`, expected a string"},
        {"number as text", with("cipherAlgo", 5), "invalid type: integer `5`, expected a string"},
        {"null as text", with("cipherAlgo", nullptr), "invalid type: null, expected a string"},
        {"number as identity", with("myIdCommonName", -3), "invalid type: integer `-3`, expected a string"},
        {"string as flag", with("allowEncryptionWithoutSenderCert", "true"),
         "invalid type: string \"true\", expected a boolean"},
        {"storage null", with("myIdStorage", nullptr),
         "invalid type: null, expected internally tagged enum StorageType"},
        {"storage string", with("myIdStorage", "unknown"),
         "invalid type: string \"unknown\", expected internally tagged enum StorageType"},
        {"storage array", with("myIdStorage", json::array({"keychain"})),
         "invalid type: sequence, expected internally tagged enum StorageType"},
        {"storage without type", with("myIdStorage", json::object()), "missing field `type`"},
        {"storage tag case", with("myIdStorage", json{{"type", "Token"}, {"slot", "1"}}),
         "unknown variant `Token`, expected one of `token`, `keychain`, `unknown`"},
        {"storage tag number", with("myIdStorage", json{{"type", 1}}),
         "invalid type: integer `1`, expected variant identifier"},
        {"token without slot", with("myIdStorage", json{{"type", "token"}}), "missing field `slot`"},
        {"token slot number", with("myIdStorage", json{{"type", "token"}, {"slot", 2}}),
         "invalid type: integer `2`, expected a string"},
        {"one value short", array_of(fields - 1),
         "invalid length " + std::to_string(fields - 1) + ", " + expected_length},
        {"empty array", array_of(0), "invalid length 0, " + expected_length},
        {"one value too many", array_of(fields + 1),
         "invalid length " + std::to_string(fields + 1) + ", expected fewer elements in array"},
        {"bad element in array",
         [] {
             // The length is right here, so the reader gets as far as the wrong element and
             // reports its type.
             json v = full_settings_array();
             v[settings_index("allowEncryptionWithoutSenderCert")] = "yes";
             return v;
         },
         "invalid type: string \"yes\", expected a boolean"},
        {"not a record", [] { return json("settings"); },
         "invalid type: string \"settings\", expected struct VeduzSettings"},
        {"null record", [] { return json(nullptr); }, "invalid type: null, expected struct VeduzSettings"},
        {"number record", [] { return json(12); }, "invalid type: integer `12`, expected struct VeduzSettings"},
    };
    for (const auto& c : cases) {
        auto r = read_veduz_settings(c.make());
        // Fatal, because error() may be read only on a failed result; the cases after a failing
        // one are then not run.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.message) << c.name;
    }
}

TEST(StoredSettings, EmptyStoreGivesDefaults) {
    // Stands for a store in which no key was ever set.
    const auto s = read_stored_settings([](std::string_view) { return std::nullopt; });
    EXPECT_EQ(s, create_default_veduz_settings());
}

TEST(StoredSettings, WrongTypesReadAsDefaults) {
    // Mixes unusable values with good ones, to show that one bad value costs only its own member.
    // The transparent std::less<> lets find take a string_view without building a string.
    const std::map<std::string, json, std::less<>> stored = {
        {"cipherAlgo", 5},
        {"pbkdfAlgo", nullptr},
        {"encryptionMode", json::array()},
        {"encryptedFileFormat", "zip"},
        {"myIdSerialNumber", 12},
        {"myIdCommonName", ""},
        {"myIdIssuerOrganization", nullptr},
        {"myIdIssuerCountry", "FR"},
        {"allowEncryptionWithoutSenderCert", "true"},
        {"myLanguage", false},
    };
    // The return type has to be spelled out, since the two returns have different types and could
    // not be deduced to one.
    const auto s = read_stored_settings([&](std::string_view k) -> std::optional<json> {
        auto it = stored.find(k);
        if (it == stored.end()) return std::nullopt;
        return it->second;
    });
    EXPECT_EQ(s.cipherAlgo, "AES-GCM_AAD_256");
    // A stored null gives a plain text its default, whereas an identity text such as
    // myIdIssuerOrganization becomes absent.
    EXPECT_EQ(s.pbkdfAlgo, "PBKDF2");
    EXPECT_EQ(s.encryptionMode, "PASSWORD");
    EXPECT_EQ(s.encryptedFileFormat, "zip");
    EXPECT_EQ(s.myIdSerialNumber, std::nullopt);
    // An empty text is a valid stored value and is kept as it is, not turned into an absent one.
    EXPECT_EQ(s.myIdCommonName, "");
    EXPECT_EQ(s.myIdIssuerOrganization, std::nullopt);
    EXPECT_EQ(s.myIdIssuerCountry, "FR");
    EXPECT_FALSE(s.allowEncryptionWithoutSenderCert);
    EXPECT_EQ(s.myLanguage, "en");
    // The serial number was stored as a number and read as absent, and the common name is empty,
    // so there is nothing to look up.
    EXPECT_FALSE(has_identity_to_check(s));
}

TEST(StoredSettings, StorageValueForms) {
    // An array is read as the tag followed by its slot, so ["token","7"] means the same as the
    // object form. A token without a slot, an unlisted tag or another JSON type reads as unknown,
    // where the argument reader would report an error.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"type":"token","slot":"5"})", R"({"type":"token","slot":"5"})"},
        {R"({"slot":"5","type":"token"})", R"({"type":"token","slot":"5"})"},
        {R"(["token","7"])", R"({"type":"token","slot":"7"})"},
        {R"(["keychain"])", R"({"type":"keychain"})"},
        {R"({"type":"keychain","slot":"1"})", R"({"type":"keychain"})"},
        {R"(null)", R"({"type":"unknown"})"},
        {R"("keychain")", R"({"type":"unknown"})"},
        {R"({"type":"smartcard"})", R"({"type":"unknown"})"},
        {R"({"type":"token"})", R"({"type":"unknown"})"},
        {R"(["token"])", R"({"type":"unknown"})"},
        {R"([])", R"({"type":"unknown"})"},
        {R"(3)", R"({"type":"unknown"})"},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(tavrin::storage_type_to_json(read_stored_storage_type(json::parse(stored))).dump(), expected)
            << stored;
    }
    // A key that is not in the store gives the same result as a stored null.
    EXPECT_EQ(tavrin::storage_type_to_json(read_stored_storage_type(std::nullopt)).dump(), R"({"type":"unknown"})");
}

// Builds the identity up one step at a time: a serial number alone is not enough, nor is one with
// an empty common name.
TEST(StoredSettings, IdentityCheckNeedsBothNames) {
    VeduzSettings s;
    s.myIdSerialNumber = "0a";
    EXPECT_FALSE(has_identity_to_check(s));
    s.myIdCommonName = "";
    EXPECT_FALSE(has_identity_to_check(s));
    s.myIdCommonName = "Bob";
    EXPECT_TRUE(has_identity_to_check(s));
    // Moves the storage away from unknown first, so that the reset below can be seen.
    s.myIdStorage = tavrin::StorageType::keychain();
    // The cleared record is a separate result and s itself keeps its identity, so a caller has to
    // use the returned value.
    const auto cleared = without_identity(s);
    EXPECT_FALSE(cleared.myIdSerialNumber || cleared.myIdCommonName);
    EXPECT_EQ(tavrin::storage_type_to_json(cleared.myIdStorage).dump(), R"({"type":"unknown"})");
}

}  // namespace
}  // namespace corvalen::gui
