// Strict readers of the service's replies.
#include <gtest/gtest.h>

#include "api/records.hpp"

using namespace tavrin::api;
using json = nlohmann::json;

namespace {

const std::string kUser = R"({"username":"alice","email":"a@x.org","storage_plan":"free"})";

std::string login_with(const std::string& members) { return R"({"token":"t","user":)" + kUser + "," + members + "}"; }

}  // namespace

TEST(LoginResponseReader, AcceptsAndRejects) {
    struct Case {
        std::string body;
        bool ok;
        const char* what;
    };
    const std::string bom = "\xEF\xBB\xBF";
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
        EXPECT_EQ(r.has_value(), c.ok) << c.what;
    }
}

TEST(LoginResponseReader, ReadsEveryField) {
    auto r = parse_login_response(
        R"({"user":{"storage_used":9223372036854775807,"username":"al\u00e9","email":"a@x.org",
            "last_login_iso":"2024-05-01T10:00:00Z","storage_plan":"plix_month","storage_plan_expiry_iso":null},
            "smsCredit":-1,"token":"h.p.s"})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->token, "h.p.s");
    EXPECT_EQ(r->smsCredit, -1);
    EXPECT_EQ(r->user.username, "al\xc3\xa9");
    EXPECT_EQ(r->user.last_login_iso, "2024-05-01T10:00:00Z");
    EXPECT_EQ(r->user.storage_plan, "plix_month");
    EXPECT_FALSE(r->user.storage_plan_expiry_iso);
    EXPECT_EQ(r->user.storage_used, INT64_MAX);

    struct Case {
        std::string storage_used;
        bool ok;
        std::optional<std::int64_t> value;
    };
    for (const auto& c : {Case{"", true, std::nullopt}, Case{R"(,"storage_used":null)", true, std::nullopt},
                          Case{R"(,"storage_used":-9223372036854775808)", true, INT64_MIN},
                          Case{R"(,"storage_used":9223372036854775808)", false, {}},
                          Case{R"(,"storage_used":1.5)", false, {}}, Case{R"(,"storage_used":"5")", false, {}}}) {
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
    for (auto c :
         {Case{R"({"success":true})", true}, Case{R"({"success":false,"sms_credit":3,"message":"m"})", true},
          Case{R"({"success":true,"sms_credit":null,"message":null})", true}, Case{"{}", false},
          Case{R"({"success":"true"})", false}, Case{R"({"success":1})", false},
          Case{R"({"success":true,"sms_credit":2147483648})", false}, Case{R"({"success":true,"message":5})", false},
          Case{R"([true,3,"m"])", true}, Case{R"([true,3])", false}}) {
        EXPECT_EQ(parse_create_account_response(c.body).has_value(), c.ok) << c.body;
    }
    EXPECT_FALSE(parse_create_account_response(R"({"success":false})")->success);
}

TEST(FileTransferReader, ObjectAndArrayForms) {
    const json full = {{"id", "t1"},
                       {"recipient_email", "r@x.org"},
                       {"original_filename", "a.cry"},
                       {"expires_at_iso", "2024-06-01T00:00:00Z"},
                       {"downloaded_at_iso", nullptr},
                       {"status", "available"},
                       {"size", 12}};
    auto t = deserialize_file_transfer(full);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->id, "t1");
    EXPECT_FALSE(t->downloaded_at_iso);
    EXPECT_FALSE(t->file_deleted_at_iso);
    EXPECT_EQ(t->status, "available");

    auto arr = deserialize_file_transfer(json::parse(R"(["t1","r","a.cry","x","d",null,"expired"])"));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->downloaded_at_iso, "d");
    EXPECT_EQ(arr->status, "expired");

    auto with = [&](const char* key, json value) {
        json j = full;
        j[key] = std::move(value);
        return j;
    };
    auto without = [&](const char* key) {
        json j = full;
        j.erase(key);
        return j;
    };
    for (const auto& bad :
         {with("id", 7), without("status"), without("id"), with("recipient_email", nullptr), with("status", true),
          with("file_deleted_at_iso", 0), json::parse(R"(["t1","r","a.cry","x","d",null])"),
          json::parse(R"(["t1","r","a.cry","x","d",null,"s","extra"])"), json(nullptr), json("t1"), json(3)}) {
        EXPECT_FALSE(deserialize_file_transfer(bad)) << bad.dump();
    }

    // The value tree keeps the last of repeated keys.
    constexpr std::string_view kKeys[] = {"transfers",      "id",    "recipient_email", "original_filename",
                                          "expires_at_iso", "status"};
    auto tree = parse_json_tree(R"({"transfers":[{"id":"a","recipient_email":"r","original_filename":"f",)"
                                R"("expires_at_iso":"x","status":"first","status":"last"}]})",
                                kKeys);
    ASSERT_TRUE(tree);
    auto list = parse_transfer_list((*tree)["transfers"]);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].status, "last");

    EXPECT_TRUE(parse_transfer_list(json::array())->empty());
    EXPECT_FALSE(parse_transfer_list(json(nullptr)));
    EXPECT_FALSE(parse_transfer_list(json::array({full, with("id", 1)})));  // no partial list
}

TEST(JsonTree, WholeValueOnly) {
    constexpr std::string_view kA[] = {"a"};
    EXPECT_TRUE(parse_json_tree(" {\"a\":1} \n", kA));
    EXPECT_FALSE(parse_json_tree("\xEF\xBB\xBF{}", kA));
    EXPECT_FALSE(parse_json_tree("{} x", kA));
    EXPECT_FALSE(parse_json_tree("", kA));
    EXPECT_FALSE(parse_json_tree(std::string(100, '[') + std::string(100, ']'), kA));
    EXPECT_TRUE(parse_json_tree(std::string(60, '[') + std::string(60, ']'), kA));

    struct Case {
        const char* text;
        std::optional<std::int64_t> i64;
        std::optional<std::uint64_t> u64;
    };
    for (auto c : {Case{"0", 0, 0u}, Case{"-1", -1, std::nullopt}, Case{"9223372036854775807", INT64_MAX, INT64_MAX},
                   Case{"9223372036854775808", std::nullopt, 9223372036854775808u},
                   Case{"18446744073709551615", std::nullopt, UINT64_MAX},
                   Case{"18446744073709551616", std::nullopt, std::nullopt}, Case{"1.0", std::nullopt, std::nullopt},
                   Case{"1e3", std::nullopt, std::nullopt}, Case{"\"5\"", std::nullopt, std::nullopt},
                   Case{"true", std::nullopt, std::nullopt}}) {
        auto v = parse_json_tree(c.text, kA);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(json_as_i64(*v), c.i64) << c.text;
        EXPECT_EQ(json_as_u64(*v), c.u64) << c.text;
    }
}

TEST(JsonTree, KeepsOnlyTheMembersItsReadersLookAt) {
    constexpr std::string_view kKeys[] = {"a", "b"};
    auto tree = parse_json_tree(R"({"a":1,"b":{"a":[2,{"z":0}],"c":3},"c":[1,{"a":2}],"d":{}})", kKeys);
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree, json::parse(R"({"a":1,"b":{"a":[2,{}]}})"));

    // A dropped member must still be well-formed JSON within the nesting bound.
    const std::vector<std::string> bad_texts = {R"({"c":[1,}")", R"({"c":{"a"}})",
                                                R"({"c":)" + std::string(70, '[') + std::string(70, ']') + "}"};
    for (const auto& bad : bad_texts) {
        EXPECT_FALSE(parse_json_tree(bad, kKeys)) << bad;
    }
}

TEST(JsonTree, KeptValuesAreBoundedDroppedOnesAreNot) {
    // A million tiny values: dropped under an unread key, refused under a read one.
    std::string zeros = "[0";
    for (int i = 1; i < 1'000'000; ++i) zeros += ",0";
    zeros += "]";
    constexpr std::string_view kKeys[] = {"transfers"};
    auto dropped = parse_json_tree(R"({"transfers":[],"x":)" + zeros + "}", kKeys);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, json::parse(R"({"transfers":[]})"));
    EXPECT_FALSE(parse_json_tree(R"({"transfers":)" + zeros + "}", kKeys));

    // A history of many transfers is still read.
    std::string many = R"({"transfers":[)";
    for (int i = 0; i < 10'000; ++i) {
        if (i) many += ',';
        many += R"({"id":"t","recipient_email":"r","original_filename":"f","expires_at_iso":"x","status":"s"})";
    }
    many += "]}";
    constexpr std::string_view kHistory[] = {"transfers",      "id",    "recipient_email", "original_filename",
                                             "expires_at_iso", "status"};
    auto history = parse_json_tree(many, kHistory);
    ASSERT_TRUE(history);
    EXPECT_EQ((*history)["transfers"].size(), 10'000u);

    // The record readers drop what they do not read the same way.
    EXPECT_TRUE(parse_login_response(login_with(R"("smsCredit":3,"x":)" + zeros)));
    EXPECT_TRUE(parse_api_response(R"({"error":"E","x":)" + zeros + "}"));
    EXPECT_FALSE(parse_api_response(R"({"error":"E","message":)" + zeros + "}"));
}
