/*
 * Pins down which texts parse_document accepts and what it makes of them: defaults, field types,
 * integer ranges, duplicate keys, strict syntax, text encoding, the positional array form, and
 * very deep or long input. Tables of JSON text go through a few small helpers, one for texts that
 * must parse and one for texts that must fail with the JSON decoding error. A recurring theme is
 * the difference between known fields, whose values are converted and checked, and unknown ones,
 * whose values are only scanned for correct syntax.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "format/tavrin_doc.hpp"

using namespace tavrin;

namespace {

bool parses(std::string_view text) { return parse_document(text).has_value(); }

// On failure this records the error and hands back an empty document, so the caller's field checks
// go on. It uses EXPECT because ASSERT works only in functions that return void.
TavrinDoc parse_ok(std::string_view text) {
    auto r = parse_document(text);
    EXPECT_TRUE(r.has_value()) << text;
    return r.value_or(TavrinDoc{});
}

// A failing ASSERT leaves this helper only, so a loop over many texts continues with the next one.
void expect_json_error(std::string_view text) {
    auto r = parse_document(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), TavrinError(ErrorKind::JSONDecoding)) << text;
    EXPECT_STREQ(get_error_key(r.error()), "TAVRIN_ERROR_JSON_DECODING");
}

}  // namespace

TEST(DocReader, EmptyObjectGivesDefaults) {
    EXPECT_EQ(parse_ok("{}"), TavrinDoc{});
    EXPECT_EQ(parse_ok(" \t\r\n{ \n }\n\r\t "), TavrinDoc{});
}

TEST(DocReader, FullPasswordDocument) {
    TavrinDoc d = parse_ok(R"({
  "cipherAlgo": "AES-GCM_AAD_256",
  "content": "AAEC",
  "encryptionMode": "PASSWORD",
  "fileName": "notes.txt",
  "keyNonce": "AAAAAAAAAAAAAAAA",
  "keyTag": "AAAAAAAAAAAAAAAAAAAAAA==",
  "pbkdf": {
    "algorithm": "ARGON2id",
    "memoryCost": 12,
    "parallelism": 2,
    "rounds": 32
  },
  "salt": "AAAAAAAAAAAAAAAAAAAAAA==",
  "streamingMode": false,
  "version": "1.0"
})");
    EXPECT_EQ(d.version, "1.0");
    EXPECT_EQ(d.fileName, "notes.txt");
    EXPECT_EQ(d.cipherAlgo, "AES-GCM_AAD_256");
    // The initialiser follows member order: algorithm, rounds, memory cost, parallelism. The JSON
    // above has them in a different order, so a swap of two numbers would be noticed.
    EXPECT_EQ(d.pbkdf, (PbkdfConfig{"ARGON2id", 32, 12, 2}));
    EXPECT_EQ(d.salt, "AAAAAAAAAAAAAAAAAAAAAA==");
    EXPECT_EQ(d.content, "AAEC");
    // Comparing the optional with `false` also requires it to be present; a missing field would
    // not be equal.
    EXPECT_EQ(d.streamingMode, false);
    EXPECT_FALSE(d.kewc);
    EXPECT_FALSE(d.chunkSize);
    EXPECT_FALSE(d.chunkTags);
}

// Per field: a value of the right type, whether null is read as missing or
// rejected, and values of wrong types.
TEST(DocReader, FieldTypesAndNulls) {
    struct Field {
        std::string wrap;  // "%" is replaced by the member
        std::string key;
        std::string good;
        std::function<bool(const TavrinDoc&)> check_good;
        bool null_is_missing;
        std::function<bool(const TavrinDoc&)> check_missing;  // absent (and null when allowed)
        std::vector<std::string> wrong;
    };
    const std::string top = "{%}";
    const std::string in_pbkdf = R"({"pbkdf":{%}})";
    const std::string in_kewc = R"({"kewc":{%}})";
    // null is left out of both lists because `null_is_missing` decides about it separately.
    const std::vector<std::string> not_text = {"1", "true", "[]", "{}", "[\"a\"]"};
    // `1.0` and `1e3` are whole numbers in value, yet the fraction or exponent in their spelling
    // makes them wrong for an integer field.
    const std::vector<std::string> not_int = {"\"1\"", "1.0", "1e3", "true", "[]", "{}"};
    // The wrong values for `pbkdf` and `kewc` leave out `{}` and arrays: an empty object is a
    // valid section full of defaults, and an array may be its positional form.
    const std::vector<Field> fields = {
        {top, "version", "\"1.0\"", [](auto& d) { return d.version == "1.0"; }, false,
         [](auto& d) { return d.version.empty(); }, not_text},
        {top, "fileName", "\"a b.txt\"", [](auto& d) { return d.fileName == "a b.txt"; }, false,
         [](auto& d) { return d.fileName.empty(); }, not_text},
        {top, "cipherAlgo", "\"whatever\"", [](auto& d) { return d.cipherAlgo == "whatever"; }, false,
         [](auto& d) { return d.cipherAlgo.empty(); }, not_text},
        {top,
         "pbkdf",
         R"({"algorithm":"PBKDF2","rounds":7})",
         [](auto& d) {
             return d.pbkdf == PbkdfConfig{"PBKDF2", 7, {}, {}};
         },
         true,
         [](auto& d) { return !d.pbkdf; },
         {"\"x\"", "1", "true"}},
        {top, "salt", "\"c2FsdA==\"", [](auto& d) { return d.salt == "c2FsdA=="; }, true,
         [](auto& d) { return !d.salt; }, not_text},
        {top, "keyNonce", "\"n\"", [](auto& d) { return d.keyNonce == "n"; }, false,
         [](auto& d) { return d.keyNonce.empty(); }, not_text},
        {top, "keyTag", "\"t\"", [](auto& d) { return d.keyTag == "t"; }, false,
         [](auto& d) { return d.keyTag.empty(); }, not_text},
        {top, "content", "\"Q\"", [](auto& d) { return d.content == "Q"; }, false,
         [](auto& d) { return d.content.empty(); }, not_text},
        {top, "encryptionMode", "\"password\"", [](auto& d) { return d.encryptionMode == "password"; }, false,
         [](auto& d) { return d.encryptionMode.empty(); }, not_text},
        {top,
         "kewc",
         R"({"me":"m","recipient":"r"})",
         [](auto& d) {
             return d.kewc == KewcConfig{"m", "r"};
         },
         true,
         [](auto& d) { return !d.kewc; },
         {"\"x\"", "1", "false"}},
        {top,
         "streamingMode",
         "true",
         [](auto& d) { return d.streamingMode == true; },
         true,
         [](auto& d) { return !d.streamingMode; },
         {"\"true\"", "1", "0", "[]", "{}"}},
        {top, "chunkSize", "1048576", [](auto& d) { return d.chunkSize == 1048576; }, true,
         [](auto& d) { return !d.chunkSize; }, not_int},
        {top,
         "chunkTags",
         R"(["a","b"])",
         [](auto& d) {
             return d.chunkTags == std::vector<std::string>{"a", "b"};
         },
         true,
         [](auto& d) { return !d.chunkTags; },
         {"{}", "\"a\"", "[null]", "[1]", "[\"a\",[]]", "1"}},
        {in_pbkdf, "algorithm", "\"ARGON2id\"", [](auto& d) { return d.pbkdf->algorithm == "ARGON2id"; }, false,
         [](auto& d) { return d.pbkdf->algorithm.empty(); }, not_text},
        {in_pbkdf, "rounds", "4294967295", [](auto& d) { return d.pbkdf->rounds == 4294967295u; }, false,
         [](auto& d) { return d.pbkdf->rounds == 0; }, not_int},
        {in_pbkdf, "memoryCost", "12", [](auto& d) { return d.pbkdf->memoryCost == 12u; }, true,
         [](auto& d) { return !d.pbkdf->memoryCost; }, not_int},
        {in_pbkdf, "parallelism", "0", [](auto& d) { return d.pbkdf->parallelism == 0u; }, true,
         [](auto& d) { return !d.pbkdf->parallelism; }, not_int},
        {in_kewc, "me", "\"m\"", [](auto& d) { return d.kewc->me == "m"; }, true, [](auto& d) { return !d.kewc->me; },
         not_text},
        {in_kewc, "recipient", "\"r\"", [](auto& d) { return d.kewc->recipient == "r"; }, false,
         [](auto& d) { return d.kewc->recipient.empty(); }, not_text},
    };
    for (const Field& f : fields) {
        // Key `rounds` with value `7` gives `{"pbkdf":{"rounds":7}}`. An empty value leaves the
        // member out but keeps the object around it, `{"pbkdf":{}}`, so the check for a missing
        // nested field can still look inside `pbkdf`.
        auto doc_with = [&](const std::string& value) {
            std::string member = value.empty() ? "" : "\"" + f.key + "\":" + value;
            std::string text = f.wrap;
            text.replace(text.find('%'), 1, member);
            return text;
        };
        SCOPED_TRACE(f.key);
        TavrinDoc good = parse_ok(doc_with(f.good));
        EXPECT_TRUE(f.check_good(good));
        TavrinDoc absent = parse_ok(doc_with(""));
        EXPECT_TRUE(f.check_missing(absent));
        if (f.null_is_missing) {
            TavrinDoc null_doc = parse_ok(doc_with("null"));
            EXPECT_TRUE(f.check_missing(null_doc));
        } else {
            // For these fields leaving the key out is fine, but writing null is an error.
            expect_json_error(doc_with("null"));
        }
        for (const std::string& w : f.wrong) expect_json_error(doc_with(w));
    }
}

TEST(DocReader, IntegerRanges) {
    struct Case {
        const char* value;
        bool chunk_size_ok;
        bool rounds_ok;
    };
    // `chunkSize` has the signed 32-bit range, -2147483648 to 2147483647, and the three `pbkdf`
    // numbers the unsigned one, 0 to 4294967295. So 2147483648 fits only the second and -1 only
    // the first, while `-0` passes as zero in both. `01`, `+1` and `0x10` are not JSON numbers at
    // all.
    for (const Case& c : {
             Case{"0", true, true},
             Case{"-0", true, true},
             Case{"-1", true, false},
             Case{"2147483647", true, true},
             Case{"2147483648", false, true},
             Case{"-2147483648", true, false},
             Case{"-2147483649", false, false},
             Case{"4294967295", false, true},
             Case{"4294967296", false, false},
             Case{"99999999999999999999999999", false, false},
             Case{"1048576.0", false, false},
             Case{"1e6", false, false},
             Case{"1E6", false, false},
             Case{"01", false, false},
             Case{"+1", false, false},
             Case{"0x10", false, false},
             Case{"-", false, false},
             Case{"1.", false, false},
         }) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parses(std::string(R"({"chunkSize":)") + c.value + "}"), c.chunk_size_ok);
        EXPECT_EQ(parses(std::string(R"({"pbkdf":{"rounds":)") + c.value + "}}"), c.rounds_ok);
        // The three `pbkdf` numbers share one column because they have the same range.
        EXPECT_EQ(parses(std::string(R"({"pbkdf":{"memoryCost":)") + c.value + "}}"), c.rounds_ok);
        EXPECT_EQ(parses(std::string(R"({"pbkdf":{"parallelism":)") + c.value + "}}"), c.rounds_ok);
    }
    // Being accepted is not enough at the edge: the lowest value must also arrive unchanged.
    EXPECT_EQ(parse_ok(R"({"chunkSize":-2147483648})").chunkSize, INT32_MIN);
}

TEST(DocReader, DuplicateKeys) {
    // A null counts as the first use of a key, although it leaves the field as if missing. Looking
    // at whether the field is already filled would therefore let `{"salt":null,"salt":"x"}`
    // through; the key itself has to be remembered.
    for (const char* text : {
             R"({"version":"1","version":"1"})", R"({"version":null,"version":"1"})", R"({"salt":null,"salt":"x"})",
             R"({"salt":"x","salt":null})", R"({"chunkTags":null,"chunkTags":null})",
             R"({"pbkdf":{"rounds":1,"rounds":1}})", R"({"pbkdf":{"memoryCost":null,"memoryCost":null}})",
             R"({"kewc":{"me":null,"me":"x"}})", R"({"pbkdf":null,"pbkdf":{}})",
             R"({"version":"1","\u0076ersion":"1"})",  // equal once unescaped
         }) {
        expect_json_error(text);
    }
    // Unknown keys may repeat, at every level.
    TavrinDoc d = parse_ok(R"({"x":1,"x":"two","pbkdf":{"y":[],"y":{}},"kewc":{"z":null,"z":0},"version":"v"})");
    EXPECT_EQ(d.version, "v");
    EXPECT_EQ(d.pbkdf, PbkdfConfig{});
    EXPECT_EQ(d.kewc, KewcConfig{});
}

TEST(DocReader, KeysAreMatchedExactly) {
    // `VERSION` with null is accepted because it is an unknown key; under `version` the same null
    // would be an error.
    TavrinDoc d = parse_ok(R"({"Version":"x","file_name":"y","version ":"z","VERSION":null})");
    EXPECT_EQ(d, TavrinDoc{});
    EXPECT_EQ(parse_ok(R"({"\u0076ersion":"1.0"})").version, "1.0");
}

// Skipped numbers include 1e400, too large for a double, and 1e-400, too small for one. Converting
// them could bring in a range error, so only their spelling may matter.
TEST(DocReader, UnknownValuesAreSkippedWhateverTheirShape) {
    TavrinDoc d =
        parse_ok(R"({"a":{"b":[1,-2.5e+3,true,false,null,"s\"\\\/\b\f\n\r\tq\u12aB",{},[],[{}],{"c":{"d":[[]]}}]},)"
                 R"("version":"1.0"})");
    EXPECT_EQ(d.version, "1.0");
    // Their numbers are not judged by size.
    EXPECT_TRUE(parses(R"({"x":[1e400,-1e999,1e-400,0.0000001e-400],"y":{"z":123456789012345678901234567890}})"));
    // Malformed unknown values still fail.
    for (const char* text : {
             R"({"a":[1,]})",
             R"({"a":{"b"}})",
             R"({"a":{"b":1,}})",
             R"({"a":{1:2}})",
             R"({"a":tru})",
             R"({"a":nul})",
             R"({"a":[1 2]})",
             R"({"a":"\x"})",
             R"({"a":"\u12G4"})",
             R"({"a":.5})",
             R"({"a":1.e5})",
             R"({"a":[})",
             R"({"a":})",
             R"({"a"})",
             R"({"a":'x'})",
             R"({"a":NaN})",
             R"({"a":Infinity})",
         }) {
        // Matching brackets and quotes would not be enough to skip a value: `\x` is no JSON
        // escape, `.5` has no digit before the point, and `1.e5` has none after it.
        expect_json_error(text);
    }
}

TEST(DocReader, JsonSyntaxIsStrict) {
    // JSON whitespace is space, tab, line feed and carriage return only, so `{}\f` and `{}\v`
    // fail, although the C function isspace would accept both characters.
    for (const char* text : {
             "",
             "   ",
             "null",
             "\"{}\"",
             "1",
             "true",
             "{",
             "}",
             "{}}",
             "{} {}",
             "{}x",
             "{}\f",
             "{}\v",
             "{},",
             "\xEF\xBB\xBF{}",  // byte-order mark
             "{,}",
             R"({"version":"1",})",
             R"({"version" "1"})",
             R"({"version":"1" "fileName":"f"})",
             R"({'version':'1'})",
             R"({version:"1"})",
             "{/* c */}",
             "{} // c",
             "{\"version\":\"a\tb\"}",  // raw control character in a kept string
             "{\"x\":\"a\nb\"}",        // and in a skipped one
             "{\"a\x01\":1}",           // and in a key
             R"({"version":"\u00"})",
             R"({"version":"abc)",
             R"(["1"],)",
         }) {
        // PrintToString shows control characters and the byte-order mark as escapes, so a failing
        // case can be recognised in the output.
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        expect_json_error(text);
    }
    // A NUL byte anywhere outside a string value is no JSON.
    expect_json_error(std::string("{}\0", 3));
    // Both lengths are given because a plain literal stops at the NUL: the first text would shrink
    // to `{}` and parse, and this one to `{`, which fails for another reason.
    expect_json_error(std::string("{\0}", 3));
}

TEST(DocReader, StringEscapesAndUtf8) {
    EXPECT_EQ(parse_ok(R"({"fileName":"\"\\\/\b\f\n\r\t"})").fileName, "\"\\/\b\f\n\r\t");
    // The pair d83d, de00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
    // The total is 2 + 2 + 3 + 4 + 1 + 1 = 13 bytes, with the NUL kept inside the string.
    EXPECT_EQ(parse_ok(R"({"fileName":"\u00e9\u00E9\u20ac\ud83d\ude00\u0000x"})").fileName,
              std::string("\xC3\xA9\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0x", 13));
    // 0x7F may stand unescaped, since JSON forbids only raw characters below 0x20 in strings.
    EXPECT_EQ(parse_ok("{\"fileName\":\"caf\xC3\xA9 \x7F\"}").fileName, "caf\xC3\xA9 \x7F");

    // Kept strings and every record key must be valid UTF-8.
    for (const char* text : {
             "{\"fileName\":\"\xC3\"}",
             "{\"fileName\":\"\xFF\"}",
             "{\"fileName\":\"\xED\xA0\x80\"}",  // surrogate encoded as UTF-8
             "{\"fileName\":\"\xC0\xAF\"}",      // overlong
             "{\"chunkTags\":[\"\xFE\"]}",
             "{\"kewc\":{\"me\":\"\x80\"}}",
             "{\"pbkdf\":{\"algorithm\":\"\xF5\x80\x80\x80\"}}",
             "{\"\xFF\":1}",
             R"({"fileName":"\ud83d"})",        // lone high surrogate
             R"({"fileName":"\ude00"})",        // lone low surrogate
             R"({"fileName":"\ud83d\u0041"})",  // high surrogate without its pair
             R"({"fileName":"\ud83dx"})",
             R"({"\ud800":1})",
         }) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        expect_json_error(text);
    }
    // Values of unknown keys are only scanned.
    EXPECT_TRUE(parses("{\"x\":\"\xFF\xC3\"}"));
    EXPECT_TRUE(parses(R"({"x":["\ud800","\udfff\ud800"]})"));
    // The bad key passes because it sits inside a skipped value; directly in the document, the
    // same key is an error in the list above.
    EXPECT_TRUE(parses("{\"x\":{\"\xFF\":\"\xC0\"}}"));
}

TEST(DocReader, ArrayForm) {
    // The array form goes by position: version, fileName, cipherAlgo, pbkdf, salt, keyNonce,
    // keyTag, content, encryptionMode, kewc, streamingMode, chunkSize, chunkTags. Changing this
    // order would change the meaning of existing arrays.
    const std::string nulls13 = R"(["1.0","f","c",null,null,"n","t","x","P",null,null,null,null])";
    TavrinDoc d = parse_ok(nulls13);
    EXPECT_EQ(d.version, "1.0");
    EXPECT_EQ(d.fileName, "f");
    EXPECT_EQ(d.cipherAlgo, "c");
    EXPECT_EQ(d.keyNonce, "n");
    EXPECT_EQ(d.keyTag, "t");
    EXPECT_EQ(d.content, "x");
    EXPECT_EQ(d.encryptionMode, "P");
    // One test for six optionals: the expression is true as soon as one of them holds a value.
    EXPECT_FALSE(d.pbkdf || d.salt || d.kewc || d.streamingMode || d.chunkSize || d.chunkTags);

    TavrinDoc full = parse_ok(R"( [ "1.0" , "f", "c", ["PBKDF2", 1000000, null, null], "s", "n", "", "", "PASSWORD",)"
                              R"( ["r"], true, -5, ["t1", "t2"] ] )");
    EXPECT_EQ(full.pbkdf, (PbkdfConfig{"PBKDF2", 1000000, {}, {}}));
    EXPECT_EQ(full.salt, "s");
    EXPECT_EQ(full.kewc, (KewcConfig{"r", ""}));  // one element: `recipient` stays empty
    EXPECT_EQ(full.streamingMode, true);
    EXPECT_EQ(full.chunkSize, -5);
    EXPECT_EQ(full.chunkTags, (std::vector<std::string>{"t1", "t2"}));

    // Objects and arrays mix freely across levels.
    EXPECT_EQ(parse_ok(R"({"pbkdf":["A",2,3,4],"kewc":[null,"r"]})").pbkdf, (PbkdfConfig{"A", 2, 3, 4}));
    // In the array form a null first element leaves `me` empty, but null in second place is
    // rejected, as `recipient` is plain text.
    EXPECT_EQ(parse_ok(R"({"kewc":[null,"r"]})").kewc, (KewcConfig{std::nullopt, "r"}));
    EXPECT_EQ(parse_ok(R"(["","","",{"rounds":9},null,"","","","",{"me":"m"},null,null,null])").pbkdf->rounds, 9u);

    // The lengths are strict: 13 elements for the document, 4 for `pbkdf`, and 1 or 2 for `kewc`.
    // Positions keep the null rules of the named fields, so null fails for `version` and `rounds`
    // but not for `memoryCost`.
    for (const char* text : {
             "[]",
             R"(["1.0","f","c",null,null,"n","t","x","P",null,null,null])",            // 12
             R"(["1.0","f","c",null,null,"n","t","x","P",null,null,null,null,null])",  // 14
             R"([null,"f","c",null,null,"n","t","x","P",null,null,null,null])",        // null text
             R"(["1.0","f","c",null,null,"n","t","x","P",null,"true",null,null])",
             R"(["1.0","f","c",null,null,"n","t","x","P",null,null,null,null,])",
             R"({"pbkdf":["PBKDF2",1,null]})",
             R"({"pbkdf":["PBKDF2",1,null,null,null]})",
             R"({"pbkdf":["PBKDF2",null,null,null]})",
             R"({"pbkdf":[]})",
             R"({"kewc":[]})",
             R"({"kewc":["a","b","c"]})",
             R"({"kewc":["a",null]})",
         }) {
        SCOPED_TRACE(text);
        expect_json_error(text);
    }
}

TEST(DocReader, DeepNestingNeitherCrashesNorRecurses) {
    // One stack frame per level would exhaust a usual stack at this depth, so nesting has to be
    // tracked without recursion.
    const std::size_t depth = 1'000'000;
    std::string open(depth, '[');
    std::string close(depth, ']');
    expect_json_error(open);
    expect_json_error("{\"x\":" + open);
    expect_json_error("{\"x\":" + open + close);  // object never closed
    // After a million levels the reader must be back at the outer object, or it would not see
    // `version` as a field of the document.
    EXPECT_EQ(parse_ok("{\"x\":" + open + close + ",\"version\":\"v\"}").version, "v");
    EXPECT_TRUE(parses("{\"kewc\":{\"x\":" + open + close + "}}"));

    std::string objects;
    // Each level adds the five bytes `{"a":`, so every object needs its own closing brace and a
    // value inside.
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    expect_json_error("{\"x\":" + objects + "1");
    // `depth` braces close the nested objects and one more closes the document.
    EXPECT_TRUE(parses("{\"x\":" + objects + "1" + std::string(depth, '}') + "}"));
}

TEST(DocReader, LargeContent) {
    // With its 14 bytes of JSON around it this makes 4,200,014 bytes, still below the 4,718,592 up
    // to which load_document reads a file whole.
    std::string content(4'200'000, 'A');
    EXPECT_EQ(parse_ok("{\"content\":\"" + content + "\"}").content, content);
}
