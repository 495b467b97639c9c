/*
 * Tests how certificate details and storage types are written as JSON and read back. Writing is
 * checked as exact text, since key order and null values are part of the format, and reading is
 * checked against tables of inputs with the exact error messages expected. Most detail tests start
 * from sample() and change one field, so a failure points to that field. The round-trip test joins
 * both directions by feeding the written text back to the reader.
 */
#include <gtest/gtest.h>

#include "certs/certificate_json.hpp"

using namespace tavrin;
using nlohmann::json;

namespace {

// Compact reply text, as the page receives it.
std::string serialize_certificate_detail(const CertificateDetail& detail) {
    return certificate_detail_to_json(detail).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Uses the same dump settings as the function above, so a storage type reads the same alone and
// inside a detail.
std::string serialize_storage_type(const StorageType& storage) {
    return storage_type_to_json(storage).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The values are given by position, so their order has to follow the fields of CertificateDetail.
// The e-mail address is left empty, the case that is written as null.
CertificateDetail sample() {
    return {"Alice",       "Martin", "0a1b",       "Alice Martin",         std::nullopt,
            "Alpha Trust", "FR",     "Alpha Root", StorageType::unknown(), "0f8e3d7a-9b1c-4e2f-8a6b-5c4d3e2f1a0b"};
}

TEST(CertJson, DetailWrittenInDeclarationOrder) {
    // Compared as text, because parsing first would hide a change in key order. An absent e-mail
    // address is still written, as null, and the storage type is a nested object.
    EXPECT_EQ(serialize_certificate_detail(sample()),
              R"({"firstName":"Alice","lastName":"Martin","serialNumber":"0a1b","commonName":"Alice Martin",)"
              R"("emailAddress":null,"issuerOrganization":"Alpha Trust","issuerCountry":"FR",)"
              R"("issuerName":"Alpha Root","storage":{"type":"unknown"},"id":"0f8e3d7a-9b1c-4e2f-8a6b-5c4d3e2f1a0b"})");
    // A second detail covers the two parts that change shape: the address becomes a string, and a
    // token adds its slot, which stays text even when it looks like a number.
    CertificateDetail with_mail = sample();
    with_mail.emailAddress = "a@example.org";
    with_mail.storage = StorageType::token("3");
    std::string text = serialize_certificate_detail(with_mail);
    EXPECT_NE(text.find(R"("emailAddress":"a@example.org")"), std::string::npos);
    EXPECT_NE(text.find(R"("storage":{"type":"token","slot":"3"})"), std::string::npos);
}

TEST(CertJson, StorageWritten) {
    EXPECT_EQ(serialize_storage_type(StorageType::token("slot 1")), R"({"type":"token","slot":"slot 1"})");
    EXPECT_EQ(serialize_storage_type(StorageType::keychain()), R"({"type":"keychain"})");
    EXPECT_EQ(serialize_storage_type(StorageType::unknown()), R"({"type":"unknown"})");
    // These compare JSON values, so the order of keys plays no part here, unlike in the text
    // checks above.
    EXPECT_EQ(convert_storage_type_to_value(StorageType::token("2")), json::parse(R"({"slot":"2","type":"token"})"));
    EXPECT_EQ(convert_storage_type_to_value(StorageType::unknown()), json::parse(R"({"type":"unknown"})"));
}

TEST(CertJson, DetailRoundTrips) {
    // Three storage types with and without an address make six combinations.
    for (auto storage : {StorageType::unknown(), StorageType::keychain(), StorageType::token("7")}) {
        for (std::optional<std::string> mail : {std::optional<std::string>{}, std::optional<std::string>{"x@y"}}) {
            CertificateDetail d = sample();
            d.storage = storage;
            d.emailAddress = mail;
            json parsed = json::parse(serialize_certificate_detail(d));
            auto back = deserialize_certificate_detail(&parsed);
            ASSERT_TRUE(back) << back.error();
            // The reader returns an optional inside its result, so this comparison also fails if
            // the detail was read as absent.
            EXPECT_EQ(*back, d);  // id included
            // The reader also takes JSON that keeps its keys in written order, and must give the
            // same detail for it.
            auto ordered = nlohmann::ordered_json::parse(serialize_certificate_detail(d));
            EXPECT_EQ(*deserialize_certificate_detail(&ordered), d);
        }
    }
}

TEST(CertJson, DetailReading) {
    const json full = json::parse(serialize_certificate_detail(sample()));
    // Both lambdas change a copy, so `full` remains intact for the next row.
    auto without = [&](const char* key) {
        json j = full;
        j.erase(key);
        return j;
    };
    auto with = [&](const char* key, json v) {
        json j = full;
        j[key] = std::move(v);
        return j;
    };
    json as_array = json::array();
    // The array form has no names and is read by position, so this list must keep the field order
    // shown in the writing test.
    for (const char* k : {"firstName", "lastName", "serialNumber", "commonName", "emailAddress", "issuerOrganization",
                          "issuerCountry", "issuerName", "storage", "id"})
        as_array.push_back(full[k]);
    // Cuts or pads the array to `n` elements: 9 drops the id at the end, 11 adds one "extra", and
    // 10 would leave it as it is.
    auto array_of = [&](std::size_t n) {
        json a = as_array;
        while (a.size() > n) a.erase(a.size() - 1);
        while (a.size() < n) a.push_back("extra");
        return a;
    };

    // A missing e-mail address reads as none, but any other missing field is an error. In the
    // control-character row the length 4 is given explicitly, as a plain literal would end at its
    // NUL and lose the escape and quote after it.
    struct Case {
        const char* what;
        json input;
        std::optional<std::string> error;  // nullopt: reads as sample()
    } cases[] = {
        {"full", full, std::nullopt},
        {"no emailAddress key", without("emailAddress"), std::nullopt},
        {"extra key", with("extra", json::array({1, 2})), std::nullopt},
        {"array form", as_array, std::nullopt},
        {"no id", without("id"), "missing field `id`"},
        {"no firstName", without("firstName"), "missing field `firstName`"},
        {"no storage", without("storage"), "missing field `storage`"},
        {"number for a text", with("commonName", 5), "invalid type: integer `5`, expected a string"},
        {"null for a text", with("lastName", nullptr), "invalid type: null, expected a string"},
        {"number for the e-mail", with("emailAddress", 1.5), "invalid type: floating point `1.5`, expected a string"},
        {"bad storage", with("storage", "unknown"),
         R"(invalid type: string "unknown", expected internally tagged enum StorageType)"},
        {"9 elements", array_of(9), "invalid length 9, expected struct CertificateDetail with 10 elements"},
        {"empty array", json::array(), "invalid length 0, expected struct CertificateDetail with 10 elements"},
        {"11 elements", array_of(11), "invalid length 11, expected fewer elements in array"},
        {"string", "x", R"(invalid type: string "x", expected struct CertificateDetail)"},
        {"boolean", true, "invalid type: boolean `true`, expected struct CertificateDetail"},
        {"negative", -3, "invalid type: integer `-3`, expected struct CertificateDetail"},
        {"whole float", 2.0, "invalid type: floating point `2.0`, expected struct CertificateDetail"},
        {"large float for a text", with("commonName", 1e20), "invalid type: floating point `1e20`, expected a string"},
        {"small float for a text", with("id", 1.5e-9), "invalid type: floating point `1.5e-9`, expected a string"},
        {"float as the storage tag", with("storage", json::parse(R"({"type":1e300})")),
         "invalid type: floating point `1e300`, expected variant identifier"},
        {"control characters in a found string", std::string("a\0\x1b\"", 4),
         R"(invalid type: string "a\0\u{1b}\"", expected struct CertificateDetail)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = deserialize_certificate_detail(&c.input);
        // The messages are compared in full, including how the offending value is printed: 2.0
        // keeps its decimal and 1e20 its exponent.
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            // Success alone is not enough, since a null input also succeeds, with no detail
            // inside.
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ(**r, sample());
        }
    }
    // Missing or null: no detail, and no error.
    const json null_value = nullptr;
    auto from_null = deserialize_certificate_detail(&null_value);
    // The cast gives the null pointer a type, as the reader accepts pointers to more than one kind
    // of JSON.
    auto from_missing = deserialize_certificate_detail(static_cast<const json*>(nullptr));
    ASSERT_TRUE(from_null && from_missing);
    EXPECT_FALSE(from_null->has_value());
    EXPECT_FALSE(from_missing->has_value());
}

TEST(CertJson, StorageReading) {
    struct Case {
        const char* input;
        // Chooses whether the array form is allowed: `["keychain"]` reads as a keychain with
        // ObjectOrArray and is refused as a sequence with ObjectOnly.
        StorageForms forms;
        // Empty when the input must be refused; only then is `error` compared.
        std::optional<StorageType> expected;
        const char* error;
    } cases[] = {
        {R"({"type":"unknown"})", StorageForms::ObjectOrArray, StorageType::unknown(), ""},
        {R"({"type":"keychain","slot":"2"})", StorageForms::ObjectOrArray, StorageType::keychain(), ""},
        {R"({"slot":"2","type":"token"})", StorageForms::ObjectOrArray, StorageType::token("2"), ""},
        {R"({"type":"token","slot":"","x":1})", StorageForms::ObjectOnly, StorageType::token(""), ""},
        {R"(["token","9"])", StorageForms::ObjectOrArray, StorageType::token("9"), ""},
        {R"(["keychain"])", StorageForms::ObjectOrArray, StorageType::keychain(), ""},
        {R"({"type":"Token","slot":"1"})", StorageForms::ObjectOrArray, std::nullopt,
         "unknown variant `Token`, expected one of `token`, `keychain`, `unknown`"},
        {R"({"type":"token"})", StorageForms::ObjectOrArray, std::nullopt, "missing field `slot`"},
        {R"({"type":"token","slot":3})", StorageForms::ObjectOrArray, std::nullopt,
         "invalid type: integer `3`, expected a string"},
        {R"({"slot":"1"})", StorageForms::ObjectOrArray, std::nullopt, "missing field `type`"},
        {R"({"type":1})", StorageForms::ObjectOrArray, std::nullopt,
         "invalid type: integer `1`, expected variant identifier"},
        {R"([])", StorageForms::ObjectOrArray, std::nullopt, "missing field `type`"},
        {R"(["token"])", StorageForms::ObjectOrArray, std::nullopt,
         "invalid length 0, expected struct variant StorageType::Token with 1 element"},
        {R"(["keychain"])", StorageForms::ObjectOnly, std::nullopt,
         "invalid type: sequence, expected internally tagged enum StorageType"},
        {R"(null)", StorageForms::ObjectOrArray, std::nullopt,
         "invalid type: null, expected internally tagged enum StorageType"},
        {R"(false)", StorageForms::ObjectOrArray, std::nullopt,
         "invalid type: boolean `false`, expected internally tagged enum StorageType"},
        {R"(12)", StorageForms::ObjectOrArray, std::nullopt,
         "invalid type: integer `12`, expected internally tagged enum StorageType"},
        {R"("a\"b")", StorageForms::ObjectOrArray, std::nullopt,
         R"(invalid type: string "a\"b", expected internally tagged enum StorageType)"},
    };
    // The rows fix some finer rules. The tag may come after the slot, its case matters, and extra
    // keys are ignored, even a slot on a keychain. In the array form the tag is not counted, so
    // `["token"]` is reported as length 0 with 1 element expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = deserialize_storage_type(json::parse(c.input), c.forms);
        if (c.expected) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, *c.expected);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(CertJson, InvalidUtf8IsReplacedNotThrown) {
    CertificateDetail d = sample();
    // The byte 0xff can never occur in valid UTF-8. The space after it also ends the hex escape,
    // which would otherwise take in any hex digit that followed.
    d.commonName = "bad \xff byte";
    std::string text;
    EXPECT_NO_THROW(text = serialize_certificate_detail(d));
    // The three bytes are U+FFFD, the replacement character, standing in for the one bad byte
    // while the text around it is kept.
    EXPECT_NE(text.find("bad \xef\xbf\xbd byte"), std::string::npos);
}

}  // namespace
