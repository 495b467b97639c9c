// Argument readers: the exact failure texts the page sees, and what the
// record readers accept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/dispatch/arg_readers.hpp"
#include "settings_fixture.hpp"

namespace corvalen::gui {
namespace {

using nlohmann::json;

TEST(ArgReaders, DescribeFoundValuesInTypeErrors) {
    // The largest unsigned 64-bit value is still an integer, but 100000000000000000000 doesn't fit
    // and is parsed as floating point, shown as 1e20. A whole floating point number keeps its
    // ".0", which sets 1.0 apart from the integer 1. Strings are quoted and escaped, with other
    // control characters as hex in braces, and arrays and objects are named by kind without their
    // content.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-7", "integer `-7`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"1.0", "floating point `1.0`"},
        {"-0.25", "floating point `-0.25`"},
        {"100000000000000000000", "floating point `1e20`"},
        {"1e15", "floating point `1000000000000000.0`"},
        {"0.001", "floating point `0.001`"},
        {"1.5e-9", "floating point `1.5e-9`"},
        {"123456.789", "floating point `123456.789`"},
        {"\"x\"", "string \"x\""},
        {R"("a\"b\\c")", R"(string "a\"b\\c")"},
        {R"("line\nnext\ttab")", R"(string "line\nnext\ttab")"},
        {R"("\u0001")", R"(string "\u{1}")"},
        {R"("é")", "string \"é\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& [text, described] : cases) EXPECT_EQ(describe_json_value(json::parse(text)), described) << text;
}

TEST(ArgReaders, SettingsObjectReadsEveryKeyAndIgnoresOthers) {
    const VeduzSettings sample = testing::sample_settings();
    json object = testing::settings_object(sample);
    // A key that the record doesn't have must neither fail the read nor change the result.
    object["somethingElse"] = json::array({1, 2});
    auto s = read_veduz_settings(object);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, sample);
    // An identity text may be left out.
    object.erase("myIdIssuerCountry");
    // The same object is read again, now without the key, and the field must come back empty
    // rather than as an empty text.
    s = read_veduz_settings(object);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->myIdIssuerCountry, std::nullopt);
}

// The array form carries no names, so a value's position alone decides its field. Comparing the
// whole record would show two differing fields that were swapped.
TEST(ArgReaders, SettingsArrayFormTakesEveryValueInOrder) {
    const VeduzSettings sample = testing::sample_settings();
    auto s = read_veduz_settings(testing::settings_array(sample));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, sample);
}

TEST(ArgReaders, SettingsFailuresNameWhatWasExpected) {
    // A complete, valid object. The object rows below start from a copy of it, so the error they
    // get comes from their own change.
    const json base = testing::settings_object(testing::sample_settings());
    auto with = [&](const char* key, json v) {
        json j = base;
        j[key] = std::move(v);
        return j;
    };
    // Adds a second change to an object that already has one, which lets a row show which of two
    // errors is reported. In a merge patch a null value removes the key, so this helper can't be
    // used to set a field to null.
    auto patch = [](json j, const json& p) {
        j.merge_patch(p);
        return j;
    };
    auto without = [&](std::vector<const char*> keys) {
        json j = base;
        for (auto k : keys) j.erase(k);
        return j;
    };
    const json whole = testing::settings_array(create_default_veduz_settings());
    // The length is taken from the array itself, so the expected texts follow when the record
    // gains or loses a field.
    const std::size_t n = whole.size();
    const std::string expected_length = "expected struct VeduzSettings with " + std::to_string(n) + " elements";
    json short_one = whole;
    short_one.erase(short_one.end() - 1);
    json long_one = whole;
    long_one.push_back("x");
    // Wrong in two ways, with one element too many and a number where the first text belongs. The
    // values are read before the surplus is noticed, so the type error is the one reported.
    json long_bad = long_one;
    long_bad[0] = 1;

    // Too few elements and too many give different texts: the short array names the record and its
    // full length, the long one only says that fewer were expected. Variant names are
    // case-sensitive, so "Token" is unknown. A storage given as an array is refused here, although
    // the array form of a certificate detail below accepts one.
    const std::vector<std::pair<json, std::string>> cases = {
        {without({"myLanguage"}), "missing field `myLanguage`"},
        // Missing keys are reported in declaration order.
        {without({"myLanguage", "cipherAlgo"}), "missing field `cipherAlgo`"},
        // A bad value wins over a missing key.
        {with("myLanguage", 1), "invalid type: integer `1`, expected a string"},
        {patch(without({"cipherAlgo"}), {{"pbkdfAlgo", false}}), "invalid type: boolean `false`, expected a string"},
        {with("allowEncryptionWithoutSenderCert", "true"), "invalid type: string \"true\", expected a boolean"},
        {with("myIdCommonName", 3), "invalid type: integer `3`, expected a string"},
        // Members are read in key order: "cipherAlgo" comes before "myLanguage".
        {patch(with("myLanguage", 2), {{"cipherAlgo", 1}}), "invalid type: integer `1`, expected a string"},
        {with("myIdStorage", "token"), "invalid type: string \"token\", expected internally tagged enum StorageType"},
        {with("myIdStorage", json::array({"token", "1"})),
         "invalid type: sequence, expected internally tagged enum StorageType"},
        {with("myIdStorage", json{{"type", "Token"}, {"slot", "1"}}),
         "unknown variant `Token`, expected one of `token`, `keychain`, `unknown`"},
        {with("myIdStorage", json{{"type", "token"}}), "missing field `slot`"},
        {with("myIdStorage", json{{"slot", "1"}}), "missing field `type`"},
        {with("myIdStorage", json{{"type", 0}}), "invalid type: integer `0`, expected variant identifier"},
        {with("myIdStorage", json{{"type", "token"}, {"slot", 2}}), "invalid type: integer `2`, expected a string"},
        {short_one, "invalid length " + std::to_string(n - 1) + ", " + expected_length},
        {long_one, "invalid length " + std::to_string(n + 1) + ", expected fewer elements in array"},
        {long_bad, "invalid type: integer `1`, expected a string"},
        {json::array(), "invalid length 0, " + expected_length},
        {"settings", "invalid type: string \"settings\", expected struct VeduzSettings"},
        {nullptr, "invalid type: null, expected struct VeduzSettings"},
    };
    for (const auto& [value, text] : cases) {
        auto r = read_veduz_settings(value);
        ASSERT_FALSE(r) << value.dump();
        EXPECT_EQ(r.error(), text) << value.dump();
    }
}

// The email address is left out on purpose: it is the optional field, and the object test expects
// it to come back empty.
const char* kDetail = R"({"firstName":"Ann","lastName":"Lee","serialNumber":"00ff","commonName":"Ann Lee",
  "issuerOrganization":"CA Org","issuerCountry":"FR","issuerName":"CA","storage":{"type":"keychain"},"id":"id-1"})";

TEST(ArgReaders, CertificateDetailObjectAndArrayForms) {
    // The result has two layers. A null argument is a successful read that holds no certificate,
    // not an error, so the outer check passes and the inner one is false.
    auto none = read_certificate_detail(nullptr);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto d = read_certificate_detail(json::parse(kDetail));
    ASSERT_TRUE(d) << d.error();
    ASSERT_TRUE(*d);
    EXPECT_EQ((*d)->serialNumber, "00ff");
    EXPECT_EQ((*d)->emailAddress, std::nullopt);
    EXPECT_EQ((*d)->storage, tavrin::StorageType::keychain());
    EXPECT_EQ((*d)->id, "id-1");

    // The ten values stand in field order, with the email address fifth and the storage ninth. The
    // storage is itself an array here, its type followed by its slot.
    auto arr = read_certificate_detail(
        json::parse(R"(["Ann","Lee","00ff","Ann Lee","a@b.c","CA Org","FR","CA",["token","3"],"id-1"])"));
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ((*arr)->emailAddress, "a@b.c");
    EXPECT_EQ((*arr)->storage, tavrin::StorageType::token("3"));
}

// An optional field may be missing, but a value of the wrong type is still an error. In the
// arrays, null is accepted in the email position: those rows fail on their length, 9 or 11 against
// 10, and not on the null.
TEST(ArgReaders, CertificateDetailFailures) {
    json base = json::parse(kDetail);
    json no_id = base;
    no_id.erase("id");
    json bad_email = base;
    bad_email["emailAddress"] = 7;
    const std::vector<std::pair<json, std::string>> cases = {
        {no_id, "missing field `id`"},
        {bad_email, "invalid type: integer `7`, expected a string"},
        {json::parse(R"(["Ann","Lee","00ff","Ann Lee",null,"CA Org","FR","CA",{"type":"unknown"}])"),
         "invalid length 9, expected struct CertificateDetail with 10 elements"},
        {json::parse(R"(["Ann","Lee","00ff","Ann Lee",null,"CA Org","FR","CA",{"type":"unknown"},"i","x"])"),
         "invalid length 11, expected fewer elements in array"},
        {"Ann", "invalid type: string \"Ann\", expected struct CertificateDetail"},
    };
    for (const auto& [value, text] : cases) {
        auto r = read_certificate_detail(value);
        ASSERT_FALSE(r) << value.dump();
        EXPECT_EQ(r.error(), text) << value.dump();
    }
}

TEST(ArgReaders, CertificateParamsForms) {
    using P = CertificateParams;
    // Null gives no parameters at all, while an empty object gives parameters with both fields
    // empty. The comparison below is between optionals, so it tells these two apart.
    const std::vector<std::pair<const char*, std::optional<P>>> accepted = {
        {"null", std::nullopt},
        {R"({"recipientSerialNumber":"01","recipientCommonName":"Bob"})", P{"01", "Bob"}},
        {R"({"recipientCommonName":"Bob","other":5})", P{std::nullopt, "Bob"}},
        {"{}", P{}},
        {R"(["01",null])", P{"01", std::nullopt}},
    };
    for (const auto& [text, expected] : accepted) {
        auto r = read_certificate_params(json::parse(text));
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_EQ(*r, expected) << text;
    }
    // Both fields may be left out of an object, but an array must have both positions, with null
    // for an empty one, so ["01"] is too short. In [1,"Bob","x"] the wrong type at the front is
    // reported before the surplus element.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {R"(["01"])", "invalid length 1, expected struct CertificateParams with 2 elements"},
        {R"(["01","Bob","x"])", "invalid length 3, expected fewer elements in array"},
        {R"({"recipientSerialNumber":1})", "invalid type: integer `1`, expected a string"},
        {R"([1,"Bob","x"])", "invalid type: integer `1`, expected a string"},
        {R"("Bob")", "invalid type: string \"Bob\", expected struct CertificateParams"},
        {"false", "invalid type: boolean `false`, expected struct CertificateParams"},
    };
    for (const auto& [text, error] : refused) {
        auto r = read_certificate_params(json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
}

}  // namespace
}  // namespace corvalen::gui
