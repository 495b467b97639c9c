// The shared reader of records given as an object or as an array in field
// order: member order, aliases, repeats, missing fields and the array rules.

#include "util/record_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavrin {
namespace {

// The note starts as "kept" rather than empty so that a test can tell a note that was left out,
// which keeps "kept", from one given as null, which becomes nullopt.
struct Sample {
    std::string name;
    std::optional<std::string> note = "kept";
    bool flag = false;
};

// Gives nullopt on success and the error text otherwise. It is a template over the tree type so
// that the same field table reads both the key-sorting tree and the order-keeping one.
template <class Json>
std::optional<std::string> read_sample(const Json& value, Sample& out, RecordArray array) {
    // The order of this table carries meaning: it is the position of each field in the array form
    // and the order in which missing fields are reported. The bool marks a field as required, and
    // "remark" is a second name for the note. The readers write straight into `out`, so the table
    // must not outlive it.
    const RecordField<Json> fields[] = {
        {"name", true, read_into<Json>(out.name, [](const Json& v) { return read_json_string(v); })},
        {"note", false, read_into<Json>(out.note, [](const Json& v) { return read_json_optional_string(v); }),
         "remark"},
        {"flag", true,
         [&out](const Json& v) -> std::optional<std::string> {
             // The kind is checked before get<bool>(), which throws on anything but a boolean; a
             // bad value has to come back as text like every other failure.
             if (!v.is_boolean()) return invalid_type_message(v, "a boolean");
             out.flag = v.template get<bool>();
             return std::nullopt;
         }},
    };
    return read_record(value, "Sample", fields, array);
}

TEST(RecordReader, ReadsBothFormsUnderEitherArrayRule) {
    struct Case {
        const char* value;
        std::string name;
        std::optional<std::string> note;
        bool flag;
    };
    const Case cases[] = {
        {R"({"name":"a","note":"n","flag":true})", "a", "n", true},
        {R"({"flag":false,"zzz":1,"name":"a"})", "a", "kept", false},  // unknown skipped, note keeps its value
        {R"({"name":"a","remark":null,"flag":true})", "a", std::nullopt, true},  // the alias
        {R"(["a",null,true])", "a", std::nullopt, true},
        {R"(["a","n",false])", "a", "n", false},
    };
    // The array rules differ only for arrays that are too short or too long. Objects and arrays of
    // all three elements must therefore read the same under each of them.
    for (const auto array : {RecordArray::ExactLength, RecordArray::OptionalTail, RecordArray::InOrder}) {
        for (const auto& c : cases) {
            // A fresh record for each run, since a note set by the case before would hide whether
            // "kept" survived.
            Sample s;
            const auto error = read_sample(nlohmann::json::parse(c.value), s, array);
            ASSERT_FALSE(error) << c.value << ": " << *error;
            EXPECT_EQ(s.name, c.name) << c.value;
            EXPECT_EQ(s.note, c.note) << c.value;
            EXPECT_EQ(s.flag, c.flag) << c.value;
        }
    }
}

TEST(RecordReader, FailureTexts) {
    struct Case {
        const char* value;
        RecordArray array;
        const char* error;
    };
    constexpr auto exact = RecordArray::ExactLength;
    constexpr auto in_order = RecordArray::InOrder;
    // The pairs with equal input show when the length is looked at. For [5] the exact rule counts
    // first and reports length 1, while the in-order rule reads element 0 first and reports its
    // type. With four elements the in-order rule reads three and then finds one left over, hence
    // its different text. A note and a remark together fill one field twice, and the error gives
    // the field's main name.
    const Case cases[] = {
        {R"({"note":null})", exact, "missing field `name`"},  // required fields in field order
        {R"({"name":"a"})", exact, "missing field `flag`"},
        {R"({"flag":5})", exact, "invalid type: integer `5`, expected a boolean"},  // a bad member before a missing one
        {R"({"name":"a","note":"1","remark":"2","flag":true})", exact, "duplicate field `note`"},
        {R"(["a",null])", exact, "invalid length 2, expected struct Sample with 3 elements"},
        {R"(["a",null])", in_order, "invalid length 2, expected struct Sample with 3 elements"},
        {R"([5])", exact, "invalid length 1, expected struct Sample with 3 elements"},
        {R"([5])", in_order, "invalid type: integer `5`, expected a string"},
        {R"(["a",null,true,1])", exact, "invalid length 4, expected struct Sample with 3 elements"},
        {R"(["a",null,true,1])", in_order, "invalid length 4, expected fewer elements in array"},
        {R"([])", in_order, "invalid length 0, expected struct Sample with 3 elements"},
        {R"("a")", exact, R"(invalid type: string "a", expected struct Sample)"},
        {R"(null)", in_order, "invalid type: null, expected struct Sample"},
    };
    for (const auto& c : cases) {
        Sample s;
        const auto error = read_sample(nlohmann::json::parse(c.value), s, c.array);
        // Must stop the test here, because the next line dereferences the error.
        ASSERT_TRUE(error) << c.value;
        EXPECT_EQ(*error, c.error) << c.value;
    }
}

// A record that gained optional fields at its end still reads the arrays
// written before them; the exact rule refuses those.
TEST(RecordReader, AnOptionalTailMayBeLeftOffTheArray) {
    // One required field followed by two optional ones, so an array may hold 1 to 3 elements under
    // the optional-tail rule. Both optional fields start as "kept" to show which of them the array
    // reached.
    struct Grown {
        std::string name;
        std::optional<std::string> note = "kept";
        std::optional<std::string> added = "kept";
    };
    const auto read = [](const char* text, Grown& out, RecordArray array) {
        using Json = nlohmann::json;
        const RecordField<Json> fields[] = {
            {"name", true, read_into<Json>(out.name, [](const Json& v) { return read_json_string(v); })},
            {"note", false, read_into<Json>(out.note, [](const Json& v) { return read_json_optional_string(v); })},
            {"added", false, read_into<Json>(out.added, [](const Json& v) { return read_json_optional_string(v); })},
        };
        return read_record(Json::parse(text), "Grown", fields, array);
    };
    struct Case {
        const char* value;
        std::optional<std::string> error;  // under OptionalTail
        // Compared only when no error is expected; in the failing cases these are mere fillers.
        std::optional<std::string> note, added;
    };
    // Leaving an element out differs from giving null: ["a","n"] keeps the third field's value,
    // ["a","n",null] clears it. The length of [5,"n"] is within 1 to 3, so the error is about the
    // element's type instead.
    const Case cases[] = {
        {R"(["a","n",null])", std::nullopt, "n", std::nullopt},
        {R"(["a","n"])", std::nullopt, "n", "kept"},
        {R"(["a"])", std::nullopt, "kept", "kept"},
        {R"([])", "invalid length 0, expected struct Grown with 1 to 3 elements", "kept", "kept"},
        {R"(["a","n",null,1])", "invalid length 4, expected struct Grown with 1 to 3 elements", "kept", "kept"},
        {R"([5,"n"])", "invalid type: integer `5`, expected a string", "kept", "kept"},
    };
    for (const auto& c : cases) {
        Grown g;
        EXPECT_EQ(read(c.value, g, RecordArray::OptionalTail), c.error) << c.value;
        if (!c.error) {
            EXPECT_EQ(g.name, "a") << c.value;
            EXPECT_EQ(g.note, c.note) << c.value;
            EXPECT_EQ(g.added, c.added) << c.value;
        }
    }
    Grown g;
    // The same two elements pass above under the optional tail; here the text names the single
    // length 3 instead of a range.
    EXPECT_EQ(read(R"(["a","n"])", g, RecordArray::ExactLength),
              "invalid length 2, expected struct Grown with 3 elements");
}

TEST(RecordReader, MembersAreReadInTheValuesOwnOrder) {
    // Both members are bad: the first one met decides. A plain tree orders
    // its keys, an ordered one keeps the document's order.
    const char* text = R"({"name":7,"flag":"x"})";
    const char* reversed = R"({"flag":"x","name":7})";
    Sample s;
    // "flag" sorts before "name", so the plain tree meets the bad flag first.
    EXPECT_EQ(read_sample(nlohmann::json::parse(reversed), s, RecordArray::InOrder),
              R"(invalid type: string "x", expected a boolean)");
    EXPECT_EQ(read_sample(nlohmann::ordered_json::parse(text), s, RecordArray::InOrder),
              "invalid type: integer `7`, expected a string");
    // The field table lists the name first, yet the flag is reported: the members of the value
    // lead the reading, not the table.
    EXPECT_EQ(read_sample(nlohmann::ordered_json::parse(reversed), s, RecordArray::InOrder),
              R"(invalid type: string "x", expected a boolean)");
}

}  // namespace
}  // namespace tavrin
