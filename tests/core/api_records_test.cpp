// Strict readers of the service's replies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/records.hpp"

using namespace tavrin::api;
using json = nlohmann::json;

namespace {

// Only members that a user object must have; the login time, the plan expiry and the storage count
// are left out. Each accepted reply built on it therefore also shows that those may be absent.
const std::string kUser = R"({"username":"alice","email":"a@x.org","storage_plan":"free"})";

// Splices members in as raw text after a comma, so it must be a non-empty member list. Raw text
// lets a case hold what a JSON value cannot, such as a repeated key or 3e0. Passing "smsCredit":3
// gives {"token":"t","user":{...},"smsCredit":3}.
std::string login_with(const std::string& members) { return R"({"token":"t","user":)" + kUser + "," + members + "}"; }

// The history reply's list, as the transfer list reads it.
ReadResult<std::vector<FileTransfer>> transfers_of(const std::string& reply) {
    // The field is bound to this vector, so it is declared first and filled during the read. On an
    // error only the error is returned, and whatever the vector held by then is dropped.
    std::vector<FileTransfer> out;
    const ServiceField fields[] = {transfer_list_field(out)};
    if (auto r = read_members_reply(reply, fields); !r) return std::unexpected(r.error());
    return out;
}

// Going through dump() guarantees well-formed text, so a failure comes from the shape of the list
// and not from its syntax. Repeated keys cannot be built this way; those cases call transfers_of
// with raw text.
ReadResult<std::vector<FileTransfer>> transfer_list(const json& transfers) {
    return transfers_of(json{{"transfers", transfers}}.dump());
}

// The NUL is appended as a char because a string made from a plain C literal ends at its first
// NUL, which would silently cut the case short.
std::string with_nul(std::string_view before, std::string_view after) {
    std::string out(before);
    out += '\0';
    out += after;
    return out;
}

}  // namespace

TEST(LoginResponseReader, AcceptsAndRejects) {
    struct Case {
        std::string body;
        bool ok;
        const char* what;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // Besides the object form, a record may be an array of its members in fixed order: token,
    // user, smsCredit. Position replaces the key, so the length must match exactly: a user array
    // has 6 entries, with null standing in for an absent optional one, and 5 entries fail. In
    // "inner array closes early" the extra bracket ends the reply after two entries, leaving ",3]"
    // as text behind the value. A repeated known key is an error, while a repeated unknown key is
    // ignored.
    const Case cases[] = {
        {login_with(R"("smsCredit":3)"), true, "plain"},
        {login_with(R"("smsCredit":3,"extra":[{"a":[1,{"b":null}]},true])"), true, "unknown member of any type"},
        {" \t\r\n" + login_with(R"("smsCredit":3)") + "\n ", true, "whitespace around"},
        {login_with(R"("smsCredit":-2147483648)"), true, "smallest i32"},
        {login_with(R"("smsCredit":2147483647)"), true, "largest i32"},
        {login_with(R"("smsCredit":2147483648)"), false, "i32 overflow"},
        {login_with(R"("smsCredit":-2147483649)"), false, "i32 underflow"},
        {login_with(R"("smsCredit":3.0)"), false, "fraction"},
        {login_with(R"("smsCredit":3e0)"), false, "exponent"},
        {login_with(R"("smsCredit":"3")"), false, "digits in a string"},
        {login_with(R"("smsCredit":null)"), false, "null required"},
        {login_with(R"("smsCredit":true)"), false, "boolean"},
        {login_with(R"("SmsCredit":3)"), false, "key in other case"},
        {login_with(R"("smsCredit":3,"token":"u")"), false, "token twice"},
        {login_with(R"("smsCredit":3,"extra":1,"extra":2)"), true, "unknown key twice"},
        {bom + login_with(R"("smsCredit":3)"), false, "byte-order mark"},
        {login_with(R"("smsCredit":3)") + "x", false, "text after the value"},
        {login_with(R"("smsCredit":3)") + "{}", false, "second value"},
        {with_nul(login_with(R"("smsCredit":3)"), "{garbage"), false, "NUL then text"},
        {with_nul(login_with(R"("smsCredit":3)"), ""), false, "NUL at the end"},
        {with_nul(login_with(R"("smsCredit":3)") + " \n", " "), false, "NUL among whitespace"},
        {with_nul("", login_with(R"("smsCredit":3)")), false, "NUL before"},
        {R"({"token":"t\u0000","user":)" + kUser + R"(,"smsCredit":3})", true, "escaped NUL in a string"},
        {with_nul(R"({"token":"t)", R"(","user":)" + kUser + R"(,"smsCredit":3})"), false, "raw NUL in a string"},
        {"\f" + login_with(R"("smsCredit":3)"), false, "form feed is not whitespace"},
        {R"({"token":"t","user":null,"smsCredit":3})", false, "user null"},
        {R"({"token":"t","user":"alice","smsCredit":3})", false, "user a string"},
        {R"({"token":1,"user":)" + kUser + R"(,"smsCredit":3})", false, "token a number"},
        {R"({"user":)" + kUser + R"(,"smsCredit":3})", false, "token missing"},
        {R"(["t",)" + kUser + ",3]", true, "array form"},
        {R"(["t",["alice","a@x.org",null,"free",null,5]],3])", false, "inner array closes early"},
        {R"(["t",["alice","a@x.org",null,"free",null,5],3])", true, "both in array form"},
        {R"(["t",["alice","a@x.org",null,"free",null],3])", false, "user array of 5"},
        {R"(["t",)" + kUser + "]", false, "array of 2"},
        {R"(["t",)" + kUser + ",3,4]", false, "array of 4"},
        {"", false, "empty"},
        {"   ", false, "only whitespace"},
        {"null", false, "null"},
        {R"("text")", false, "a string"},
        {"42", false, "a number"},
        {"<html><body>502</body></html>", false, "HTML"},
        {login_with(R"("smsCredit":3)").substr(0, 30), false, "cut off"},
        {std::string(200, '[') + std::string(200, ']'), false, "too deep"},
    };
    for (const auto& c : cases) {
        auto r = parse_login_response(c.body);
        // The label is printed instead of the body, since some bodies hold NUL bytes. EXPECT lets
        // the remaining rows run after a mismatch.
        EXPECT_EQ(r.has_value(), c.ok) << c.what;
    }
}

TEST(LoginResponseReader, ReadsEveryField) {
    // The members are deliberately out of order, with user before token, so the object form has to
    // match by key and not by position.
    auto r = parse_login_response(
        R"({"user":{"storage_used":9223372036854775807,"username":"al\u00e9","email":"a@x.org",
            "last_login_iso":"2024-05-01T10:00:00Z","storage_plan":"plix_month","storage_plan_expiry_iso":null},
            "smsCredit":-1,"token":"h.p.s"})");
    // Stops the test here on an error, because the lines below dereference the result.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->token, "h.p.s");
    EXPECT_EQ(r->smsCredit, -1);
    EXPECT_EQ(r->user.username, "al\xc3\xa9");
    EXPECT_EQ(r->user.last_login_iso, "2024-05-01T10:00:00Z");
    EXPECT_EQ(r->user.storage_plan, "plix_month");
    EXPECT_FALSE(r->user.storage_plan_expiry_iso);
    // The largest i64 has to arrive exactly. A detour through a double would round it up to
    // 9223372036854775808, which no longer fits.
    EXPECT_EQ(r->user.storage_used, INT64_MAX);

    struct Case {
        // Raw text placed inside the user object, carrying its own leading comma; empty means that
        // the member is absent.
        std::string storage_used;
        bool ok;
        std::optional<std::int64_t> value;
    };
    // Absent and null both read as no value, but a value that is present and unfit fails the whole
    // reply instead of becoming empty. 9223372036854775808 is one past the largest i64.
    for (const auto& c : {Case{"", true, std::nullopt}, Case{R"(,"storage_used":null)", true, std::nullopt},
                          Case{R"(,"storage_used":-9223372036854775808)", true, INT64_MIN},
                          Case{R"(,"storage_used":9223372036854775808)", false, {}},
                          Case{R"(,"storage_used":1.5)", false, {}}, Case{R"(,"storage_used":"5")", false, {}}}) {
        // The user object comes last so that the spliced member lands inside it; the first closing
        // brace ends the user and the second ends the reply.
        auto u = parse_login_response(R"({"token":"t","smsCredit":0,"user":{"username":"a","email":"e",)"
                                      R"("storage_plan":"free")" +
                                      c.storage_used + "}}");
        ASSERT_EQ(u.has_value(), c.ok) << c.storage_used;
        if (c.ok) {
            EXPECT_EQ(u->user.storage_used, c.value) << c.storage_used;
        }
    }
}

TEST(ApiResponseReader, ErrorReplies) {
    struct Case {
        std::string body;
        bool ok;
        std::optional<std::string> error;
        std::optional<std::string> error_code;
        bool success;
    };
    // No member is required, so {} is accepted with success false. Null counts as absent for error
    // and message but is refused for success. error_code and errorCode are two spellings of one
    // member, so giving both fails like any repeat. The array form is success, message, error,
    // code and needs all four.
    const Case cases[] = {
        {"{}", true, {}, {}, false},
        {R"({"error":"E"})", true, "E", {}, false},
        {R"({"error_code":"C"})", true, {}, "C", false},
        {R"({"errorCode":"C"})", true, {}, "C", false},
        {R"({"error_code":"C","errorCode":"D"})", false, {}, {}, false},
        {R"({"error":"E","error":"F"})", false, {}, {}, false},
        {R"({"success":true,"message":null,"error":null})", true, {}, {}, true},
        {R"({"success":null,"error_code":"C"})", false, {}, {}, false},
        {R"({"success":1})", false, {}, {}, false},
        {R"({"error":12,"error_code":"C"})", false, {}, {}, false},
        {R"([false,"m","E","C"])", true, "E", "C", false},
        {R"([false,"m","E"])", false, {}, {}, false},
        {"<html>500</html>", false, {}, {}, false},
    };
    for (const auto& c : cases) {
        auto r = parse_api_response(c.body);
        ASSERT_EQ(r.has_value(), c.ok) << c.body;
        // A rejected reply holds no record to compare.
        if (!c.ok) continue;
        EXPECT_EQ(r->error, c.error) << c.body;
        EXPECT_EQ(r->error_code, c.error_code) << c.body;
        EXPECT_EQ(r->success, c.success) << c.body;
    }
}

TEST(CreateAccountResponseReader, SuccessIsRequiredAndBoolean) {
    struct Case {
        const char* body;
        bool ok;
    };
    // The object form may leave out sms_credit and message, but the array form may not: [true,3]
    // fails where {"success":true} passes. sms_credit is bounded as an i32, so 2147483648 is one
    // too large.
    for (auto c :
         {Case{R"({"success":true})", true}, Case{R"({"success":false,"sms_credit":3,"message":"m"})", true},
          Case{R"({"success":true,"sms_credit":null,"message":null})", true}, Case{"{}", false},
          Case{R"({"success":"true"})", false}, Case{R"({"success":1})", false},
          Case{R"({"success":true,"sms_credit":2147483648})", false}, Case{R"({"success":true,"message":5})", false},
          Case{R"([true,3,"m"])", true}, Case{R"([true,3])", false}}) {
        EXPECT_EQ(parse_create_account_response(c.body).has_value(), c.ok) << c.body;
    }
    // The loop checks only acceptance; this shows that a false is carried through as false.
    EXPECT_FALSE(parse_create_account_response(R"({"success":false})")->success);
}

TEST(FileTransferReader, ObjectAndArrayForms) {
    // Covers both ways an optional time can be empty: downloaded_at_iso is null and
    // file_deleted_at_iso is missing. size is a key the reader does not know and must be ignored.
    const json full = {{"id", "t1"},
                       {"recipient_email", "r@x.org"},
                       {"original_filename", "a.cry"},
                       {"expires_at_iso", "2024-06-01T00:00:00Z"},
                       {"downloaded_at_iso", nullptr},
                       {"status", "available"},
                       {"size", 12}};
    // The second element uses the array form with seven entries, where the fifth is the download
    // time and the last the status. Mixing both forms shows that the form is chosen for each
    // element.
    auto one = transfer_list(json::array({full, json::parse(R"(["t2","r","a.cry","x","d",null,"expired"])")}));
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_EQ(one->size(), 2u);
    const auto& t = (*one)[0];
    EXPECT_EQ(t.id, "t1");
    EXPECT_EQ(t.recipient_email, "r@x.org");
    EXPECT_EQ(t.expires_at_iso, "2024-06-01T00:00:00Z");
    EXPECT_FALSE(t.downloaded_at_iso);
    EXPECT_FALSE(t.file_deleted_at_iso);
    EXPECT_EQ(t.status, "available");
    // Fields left out of one element are not carried over from the one before.
    const auto& arr = (*one)[1];
    EXPECT_EQ(arr.id, "t2");
    EXPECT_EQ(arr.downloaded_at_iso, "d");
    EXPECT_EQ(arr.status, "expired");

    auto with = [&](const char* key, json value) {
        // Works on a copy, so each bad case differs from the valid element in one member only.
        json j = full;
        j[key] = std::move(value);
        return j;
    };
    auto without = [&](const char* key) {
        json j = full;
        j.erase(key);
        return j;
    };
    // The two arrays have 6 and 8 entries, one short of and one beyond the seven required.
    for (const auto& bad :
         {with("id", 7), without("status"), without("id"), with("recipient_email", nullptr), with("status", true),
          with("file_deleted_at_iso", 0), json::parse(R"(["t1","r","a.cry","x","d",null])"),
          json::parse(R"(["t1","r","a.cry","x","d",null,"s","extra"])"), json(nullptr), json("t1"), json(3)}) {
        EXPECT_FALSE(transfer_list(json::array({bad}))) << bad.dump();
        // Here the bad element follows a good one, and the read must still fail instead of
        // returning the one transfer already read.
        EXPECT_FALSE(transfer_list(json::array({full, bad}))) << "no partial list: " << bad.dump();
    }

    // A repeated key keeps its last value, in the element and in the reply.
    auto list = transfers_of(R"({"transfers":[{"id":"a","recipient_email":"r","original_filename":"f",)"
                             R"("expires_at_iso":"x","status":7,"status":"last"}]})");
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    // The earlier status, 7, has the wrong type and would fail by itself. It does no harm because
    // the later value replaces it, unlike in the login reader, where a repeated known key is an
    // error.
    EXPECT_EQ((*list)[0].status, "last");
    // The same rule one level up: [1] is no valid list, but the empty list after it is the one
    // that counts.
    EXPECT_TRUE(transfers_of(R"({"transfers":[1],"transfers":[]})"));

    EXPECT_TRUE(transfer_list(json::array())->empty());
    // A missing or null list is an error, so it cannot be mistaken for an empty history. The reply
    // itself has no array form, hence [[]] fails too.
    for (const char* bad : {R"({"transfers":null})", R"({"transfers":{}})", R"({})", R"([[]])", "[]"}) {
        EXPECT_FALSE(transfers_of(bad)) << bad;
    }
}

// Reads {"a": TEXT} as a signed and an unsigned integer, key by key.
struct Numbers {
    // Tells whether both reads succeeded. It is separate from the values because a number that
    // does not fit leaves its optional empty without failing the read.
    bool read = false;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
};
Numbers numbers_of(const std::string& body) {
    Numbers n;
    const ServiceField signed_fields[] = {{"a", false, loose_integer(n.i64)}};
    const ServiceField unsigned_fields[] = {{"a", false, loose_integer(n.u64)}};
    // The same text is read once for each type. If the signed read fails, the unsigned one is not
    // tried and u64 stays empty.
    n.read = read_members_reply(body, signed_fields) && read_members_reply(body, unsigned_fields);
    return n;
}

TEST(ReplyText, WholeValueOnly) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Nesting is allowed to 64 levels and refused at 65. Numbers beyond a double's range fail,
    // both too large (1e999) and too small (1e-999), yet a 30-digit integer passes because it is
    // still a valid number. Strings must be valid UTF-8: C0 AF is an overlong form, ED A0 80 an
    // encoded surrogate, and F4 90 80 80 lies past U+10FFFF. An escaped surrogate needs its
    // partner.
    const Case cases[] = {
        {" {\"a\":1} \n", true},
        {"\t\r\n{}", true},
        {"\xEF\xBB\xBF{}", false},
        {"{} x", false},
        {"{}{}", false},
        {"", false},
        {" ", false},
        {"\f{}", false},
        {with_nul("{}", ""), false},
        {with_nul("{}", "{garbage"), false},
        {with_nul("{} ", " "), false},
        {with_nul("{\"a\":", "1}"), false},
        {std::string(100, '[') + std::string(100, ']'), false},
        {std::string(65, '[') + std::string(65, ']'), false},
        {std::string(64, '[') + std::string(64, ']'), true},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{'a':1}", false},
        {"[01]", false},
        {"[1.]", false},
        {"[.5]", false},
        {"[1e]", false},
        {"[-]", false},
        {"[+1]", false},
        {"[1e999]", false},
        {"[-1e999]", false},
        {"[1e-999]", false},
        {"[0.0000001e-400]", false},
        {"[123456789012345678901234567890]", true},
        {"[tru]", false},
        {"[nul]", false},
        {"[True]", false},
        {"[\"\\x\"]", false},
        {"[\"\\u12G4\"]", false},
        {"[\"\\uD800\"]", false},
        {"[\"\\uDC00\"]", false},
        {"[\"\\uD83D\\uDE00\"]", true},
        {"[\"\xC3\xA9\"]", true},
        {"[\"\xC3\"]", false},
        {"[\"\xC0\xAF\"]", false},
        {"[\"\xED\xA0\x80\"]", false},
        {"[\"\xF4\x90\x80\x80\"]", false},
        {"[\"tab\there\"]", false},
        {"[\"unterminated]", false},
        {"{\"a\":1", false},
    };
    std::optional<std::string> a;
    // The rows test syntax alone: "a":1 is not text, but a loose field accepts the reply anyway,
    // and a top-level array passes with no members to offer.
    const ServiceField fields[] = {{"a", false, loose_text(a)}};
    for (const auto& c : cases) {
        EXPECT_EQ(read_members_reply(c.text, fields).has_value(), c.ok) << c.text;
        // Checked the same way when dropped under a key nobody reads, one
        // level deeper.
        const bool deepest = c.text.starts_with(std::string(64, '['));
        // The wrapping object adds a level, so the row with 64 brackets reaches 65 and must now
        // fail. That is the one row whose expected result changes.
        EXPECT_EQ(read_members_reply("{\"x\":" + c.text + "}", fields).has_value(), c.ok && !deepest) << c.text;
    }

    struct Number {
        const char* text;
        std::optional<std::int64_t> i64;
        std::optional<std::uint64_t> u64;
    };
    // The limits are tried on both sides: 9223372036854775808 fits only the unsigned type, and
    // 18446744073709551616 fits neither. 1.0 and 1e3 are whole in value but written with a
    // fraction or an exponent, so they count as no integer. -0 reads as 0 in both types.
    for (auto c :
         {Number{"0", 0, 0u}, Number{"-0", 0, 0u}, Number{"-1", -1, std::nullopt},
          Number{"9223372036854775807", INT64_MAX, INT64_MAX}, Number{"-9223372036854775808", INT64_MIN, std::nullopt},
          Number{"-9223372036854775809", std::nullopt, std::nullopt},
          Number{"9223372036854775808", std::nullopt, 9223372036854775808u},
          Number{"18446744073709551615", std::nullopt, UINT64_MAX},
          Number{"18446744073709551616", std::nullopt, std::nullopt}, Number{"1.0", std::nullopt, std::nullopt},
          Number{"1e3", std::nullopt, std::nullopt}, Number{"\"5\"", std::nullopt, std::nullopt},
          Number{"true", std::nullopt, std::nullopt}}) {
        auto n = numbers_of(std::string(R"({"a":)") + c.text + "}");
        // A value of the wrong kind must leave the reply readable; only the optionals go empty.
        ASSERT_TRUE(n.read) << c.text;
        EXPECT_EQ(n.i64, c.i64) << c.text;
        EXPECT_EQ(n.u64, c.u64) << c.text;
    }
    // The last of a repeated key counts.
    EXPECT_EQ(numbers_of(R"({"a":1,"a":"x","a":2})").i64, 2);
    // The last value is text, so the result is empty; the reader does not fall back to the earlier
    // 1.
    EXPECT_EQ(numbers_of(R"({"a":1,"a":"x"})").i64, std::nullopt);
}

TEST(ReplyText, KeepsOnlyTheMembersItsReadersLookAt) {
    std::optional<std::int64_t> a, inner, c;
    const ServiceField b_fields[] = {{"a", false, loose_integer(inner)}};
    const ServiceField fields[] = {
        {"a", false, loose_integer(a)}, members_field("b", b_fields), {"c", false, loose_integer(c)}};
    // The same names appear at several depths to catch values leaking between levels. The 5 under
    // z reaches nobody, the 2 goes to inner, and the 3 inside b must not land in the outer c,
    // whose own value is an array and so reads as empty.
    ASSERT_TRUE(read_members_reply(R"({"a":1,"b":{"z":{"a":5},"a":2,"c":3},"c":[1,{"a":2}],"d":{}})", fields));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(c, std::nullopt);
    // A nested object read key by key holds nothing when it is no object.
    inner.reset();
    // The object with a 7 sits inside an array, so b is not an object and the 7 must not be picked
    // up.
    ASSERT_TRUE(read_members_reply(R"({"b":[{"a":7}],"a":[3]})", fields));
    EXPECT_EQ(inner, std::nullopt);

    // A dropped member must still be well-formed JSON within the nesting bound.
    const std::vector<std::string> bad_texts = {R"({"d":[1,}")", R"({"d":{"a"}})",
                                                R"({"d":)" + std::string(70, '[') + std::string(70, ']') + "}"};
    for (const auto& bad : bad_texts) {
        EXPECT_FALSE(read_members_reply(bad, fields)) << bad;
    }
}

TEST(ReplyText, LongRepliesAreReadWhole) {
    // A million tiny values, dropped under an unread key.
    std::string zeros = "[0";
    // Starts at 1 because the first zero is already there without a comma, which makes exactly
    // 1,000,000 values.
    for (int i = 1; i < 1'000'000; ++i) zeros += ",0";
    zeros += "]";
    auto dropped = transfers_of(R"({"transfers":[],"x":)" + zeros + "}");
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->empty());

    // No count of values bounds a list: one of 131,072 values and more reads whole.
    for (int count : {16'383, 16'384, 100'000}) {
        std::string many = R"({"transfers":[)";
        for (int i = 0; i < count; ++i) {
            if (i) many += ',';
            many += R"({"id":")" + std::to_string(i) +
                    R"(","recipient_email":"r","original_filename":"f","expires_at_iso":"x","status":"s"})";
        }
        many += "]}";
        auto history = transfers_of(many);
        ASSERT_TRUE(history) << count;
        // Must hold before back() is called, which needs a non-empty list.
        ASSERT_EQ(history->size(), static_cast<std::size_t>(count));
        // Ids run from 0, so for 16,383 elements the last is "16382"; a list cut short or out of
        // order would show here.
        EXPECT_EQ(history->back().id, std::to_string(count - 1));
    }

    // The record readers drop what they do not read the same way.
    EXPECT_TRUE(parse_login_response(login_with(R"("smsCredit":3,"x":)" + zeros)));
    EXPECT_TRUE(parse_api_response(R"({"error":"E","x":)" + zeros + "}"));
    // The counterpart to the line above: message is a member the reader does look at, so the same
    // array there is a wrong type and fails the reply.
    EXPECT_FALSE(parse_api_response(R"({"error":"E","message":)" + zeros + "}"));
}
