// The command table as the page sees it: names, threads, argument errors and
// the exactly-once answer.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch_test_support.hpp"
#include "settings_fixture.hpp"

namespace corvalen::gui {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::Harness;

// Checks the program's command table and its dispatch against a second table written out here.
// Most tests walk expected_table: valid_args builds a call from a row, the harness sends it, and
// wrapped and expectation build the rejection text that the same row calls for. A command that is
// added, moved or given other arguments therefore has to change here too. The last test leaves the
// table aside and runs bodies under run_command_guarded, to show that a call gets one answer even
// if its body throws, stays silent or answers twice.
enum class Arg { Text, OptText, Settings, OptCertificate, OptParams };

struct Key {
    const char* name;
    Arg type;
};

// The name, pool and kept value are compared directly with the program's row. The keys are tested
// by calls that leave out or spoil one argument at a time.
struct Expected {
    const char* name;
    CommandPool pool;
    Kept kept;
    std::vector<Key> keys;  // in read order
};

// Short names for the rows below. M rows must answer on the calling thread, and W, N and B rows on
// another one.
constexpr auto M = CommandPool::Main;
constexpr auto W = CommandPool::Workers;
constexpr auto N = CommandPool::Network;
constexpr auto B = CommandPool::Blocking;
constexpr auto no = Kept::No;
constexpr auto enc = Kept::Encryption;
constexpr auto dec = Kept::Decryption;
constexpr auto T = Arg::Text;
constexpr auto O = Arg::OptText;

const std::vector<Expected>& expected_table() {
    // Built on the first call and shared after that. Rows are compared by index, so they must
    // stand in the program's order.
    static const std::vector<Expected> table = {
        {"get_settings", M, no, {}},
        {"save_settings", M, no, {{"settings", Arg::Settings}}},
        {"save_identity", M, no, {{"certificate", Arg::OptCertificate}}},
        {"list_certificates", M, no, {}},
        {"list_identity_certificates", M, no, {}},
        {"import_certificate", B, no, {{"filePath", T}}},
        {"import_p12_certificate", B, no, {{"filePath", T}, {"password", T}}},
        {"get_platform", M, no, {}},
        {"get_transfer_limits", M, no, {}},
        {"logout", M, no, {}},
        {"check_auth_status", M, no, {}},
        {"get_stored_credentials", M, no, {}},
        {"get_stored_credentials_with_password", M, no, {}},
        {"clear_stored_credentials", M, no, {}},
        {"encrypt_file",
         W,
         enc,
         {{"filePath", T}, {"outputPath", O}, {"certificateParams", Arg::OptParams}, {"encryptionMode", T}}},
        {"decrypt_file", W, dec, {{"filePath", T}, {"password", T}, {"outputPath", O}}},
        {"decrypt_file_with_certificate",
         W,
         dec,
         {{"filePath", T},
          {"certificateSerialNumber", T},
          {"certificateCommonName", T},
          {"certificatePassword", O},
          {"outputPath", O}}},
        {"decrypt_file_with_any_certificate", W, dec, {{"filePath", T}, {"p12Password", O}, {"outputPath", O}}},
        {"take_kept_jobs", M, no, {{"account", T}}},
        {"leave_job_result", M, no, {{"kind", T}, {"account", T}}},
        {"get_file_info", W, no, {{"filePath", T}}},
        {"get_file_size", W, no, {{"filePath", T}}},
        {"copy_to_clipboard", W, no, {{"text", T}}},
        {"clear_clipboard", W, no, {}},
        {"login", N, no, {{"email", T}, {"password", T}}},
        {"login_and_save", N, no, {{"email", T}, {"password", T}}},
        {"auto_login", N, no, {}},
        {"create_account", N, no, {{"username", T}, {"password", T}, {"email", T}, {"language", T}}},
        {"forgot_password", N, no, {{"email", T}, {"language", T}}},
        {"verify_reset_code", N, no, {{"email", T}, {"code", T}, {"newPassword", T}}},
        {"change_password", N, no, {{"currentPassword", T}, {"newPassword", T}}},
        {"get_transfer_history", N, no, {}},
        {"delete_transfer", N, no, {{"transferId", T}}},
        {"send_sms", N, no, {{"phoneNumber", T}, {"password", T}, {"language", T}}},
        {"upload_file", N, no, {{"filePath", T}, {"recipientEmail", T}, {"language", T}}},
    };
    return table;
}

// The values have to read well, not make the command succeed. A file path of "value" may well fail
// in the body, which expect_body_ran allows.
json valid_value(Arg type) {
    switch (type) {
        case Arg::Text:
        case Arg::OptText:
            return "value";
        case Arg::Settings:
            return testing::settings_object(create_default_veduz_settings());
        case Arg::OptCertificate:
            return json::parse(R"({"firstName":"A","lastName":"B","serialNumber":"01","commonName":"C",
            "issuerOrganization":"O","issuerCountry":"FR","issuerName":"I","storage":{"type":"unknown"},"id":"x"})");
        case Arg::OptParams:
            return json::parse(R"({"recipientSerialNumber":"01","recipientCommonName":"C"})");
    }
    // Not reached for the listed enumerators; it gives the function a result on each path.
    return nullptr;
}

// Such an argument may be missing or null. A value of the wrong type is still refused.
bool optional(Arg type) { return type == Arg::OptText || type == Arg::OptCertificate || type == Arg::OptParams; }

// The wording does not tell that an argument is optional: OptText shares its text with Text.
std::string expectation(Arg type) {
    switch (type) {
        case Arg::Text:
        case Arg::OptText:
            return "a string";
        case Arg::Settings:
            return "struct VeduzSettings";
        case Arg::OptCertificate:
            return "struct CertificateDetail";
        case Arg::OptParams:
            return "struct CertificateParams";
    }
    return "";
}

json valid_args(const Expected& e) {
    json args = json::object();
    // A command without keys gets an empty object.
    for (const auto& k : e.keys) args[k.name] = valid_value(k.type);
    return args;
}

// For filePath of get_file_size this gives: invalid args `filePath` for command `get_file_size`:
// and then the reason.
std::string wrapped(const Expected& e, const Key& k, const std::string& reason) {
    return std::string("invalid args `") + k.name + "` for command `" + e.name + "`: " + reason;
}

// The answer of a call whose arguments all read well: the body ran.
void expect_body_ran(const Expected& e, const Answer& a) {
    // A failed ASSERT leaves this helper only, so the calling test goes on with its next row.
    ASSERT_TRUE(a.answered) << e.name;
    std::string name = e.name;
    // These two give fixed data and must succeed, while the other bodies depend on files, the
    // network or a login.
    if (name == "get_platform" || name == "get_transfer_limits") {
        EXPECT_TRUE(a.ok) << name;
    } else if (!a.ok) {
        // A body answers in its own words; only the dispatch's texts show it did not run.
        EXPECT_NE(a.error().rfind("invalid args", 0), 0u) << a.error();
        EXPECT_NE(a.error(), "Command " + name + " not found");
    }
}

TEST(CommandTable, HoldsEveryCommandInOrderWithItsThreadAndWhetherItsAnswerIsKept) {
    auto table = command_table();
    // Different sizes end the test here, before the loop could index past the shorter table.
    ASSERT_EQ(table.size(), expected_table().size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, expected_table()[i].name);
        EXPECT_EQ(table[i].pool, expected_table()[i].pool) << table[i].name;
        EXPECT_EQ(table[i].kept, expected_table()[i].kept) << table[i].name;
    }
}

TEST(CommandTable, MatchesNamesByteForByte) {
    Harness h;
    // get_setting is one letter short of a command and get_platforms one too long, so a comparison
    // that stopped at the shorter length would take them.
    std::vector<std::string> near_misses = {"Get_platform",   "get_platform ", " get_platform", "getPlatform",
                                            "GET_PLATFORM",   "get-platform",  "get_platforms", "",
                                            "get_platform\n", "get_setting"};
    // The length of 13 keeps the zero byte after the twelve letters. Without it the text would end
    // at the zero and be a real command.
    near_misses.push_back(std::string("get_settings\0", 13));
    // The test host's own commands are not the program's.
    near_misses.push_back("test_handover");
    for (const auto& name : near_misses) {
        Answer a = h.call(name, "{}");
        EXPECT_FALSE(a.handled) << '"' << name << '"';
    }

    // Through the bridge's handler the rejection names the command as sent.
    CommandHandler handler = make_command_handler(h.app());
    for (const std::string name : {"Get_platform", "get_platform ", "getPlatform"}) {
        std::string text;
        // Starts as true, so a handler that does not answer fails the check below.
        bool ok = true;
        handler(name, json::object(), std::make_shared<Responder>([&](bool k, std::string p) {
                    ok = k;
                    text = std::move(p);
                }));
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, "Command " + name + " not found");
    }
    // The exact name is taken by the same harness, so the names above were refused for their
    // spelling.
    Answer a = h.call("get_platform", "{}");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.payload, "windows");
}

TEST(CommandTable, ReadsEveryArgumentWithItsRejectionText) {
    Harness h;
    for (const auto& e : expected_table()) {
        SCOPED_TRACE(e.name);
        expect_body_ran(e, h.call(e.name, CommandArgs::from_json(valid_args(e))));

        for (const auto& k : e.keys) {
            SCOPED_TRACE(k.name);
            // Rebuilt for each key, so that one argument at a time is wrong and the error can name
            // just that one.
            json args = valid_args(e);

            args.erase(k.name);
            Answer missing = h.call(e.name, CommandArgs::from_json(args));
            if (optional(k.type)) {
                expect_body_ran(e, missing);
            } else {
                EXPECT_EQ(missing.error(),
                          wrapped(e, k, std::string("command ") + e.name + " missing required key " + k.name));
            }

            // Null counts as absent for an optional argument. For a required one it is a wrong
            // type, with another text than a missing key.
            args[k.name] = nullptr;
            Answer null_value = h.call(e.name, CommandArgs::from_json(args));
            if (optional(k.type)) {
                expect_body_ran(e, null_value);
            } else {
                EXPECT_EQ(null_value.error(), wrapped(e, k, "invalid type: null, expected " + expectation(k.type)));
            }

            // No argument type in the table takes a number, so optional ones are refused here as
            // well.
            args[k.name] = 5;
            EXPECT_EQ(h.call(e.name, CommandArgs::from_json(args)).error(),
                      wrapped(e, k, "invalid type: integer `5`, expected " + expectation(k.type)));
        }

        // A bytes payload has no keys to look up, so commands without arguments still run. An
        // optional first key does not help: save_identity is refused too, since bytes are not the
        // same as a key left out.
        Answer bytes = h.call(e.name, CommandArgs::from_bytes({1, 2, 3}));
        if (e.keys.empty()) {
            expect_body_ran(e, bytes);
        } else {
            const Key& first = e.keys.front();
            EXPECT_EQ(bytes.error(), wrapped(e, first,
                                             std::string("command ") + e.name + " expected a value for key " +
                                                 first.name + " but the IPC call used a bytes payload"));
        }

        // Reading stops at the first argument that fails.
        if (!e.keys.empty()) {
            json all_bad = json::object();
            // Each value is wrong, yet the answer names the first key alone. This is what ties the
            // order of keys in a row to the order of reading.
            for (const auto& k : e.keys) all_bad[k.name] = true;
            EXPECT_EQ(h.call(e.name, CommandArgs::from_json(all_bad)).error(),
                      wrapped(e, e.keys.front(),
                              "invalid type: boolean `true`, expected " + expectation(e.keys.front().type)));
        }
    }
}

TEST(CommandTable, ArgumentsThatAreNotAnObjectReadAsMissingKeys) {
    Harness h;
    // Items of an array are not matched to arguments by position: two strings are sent for two
    // text arguments, and the first still counts as missing.
    EXPECT_EQ(h.call("import_p12_certificate", "[\"a\", \"b\"]").error(),
              "invalid args `filePath` for command `import_p12_certificate`: command import_p12_certificate missing "
              "required key filePath");
    EXPECT_EQ(h.call("decrypt_file_with_any_certificate", "null").error(),
              "invalid args `filePath` for command `decrypt_file_with_any_certificate`: command "
              "decrypt_file_with_any_certificate missing required key filePath");
}

TEST(CommandTable, SyncCommandsAnswerOnTheCallingThreadAsyncOnesFromAWorker) {
    Harness h;
    for (const auto& e : expected_table()) {
        // The unknown key is ignored. Commands with required arguments are rejected here, and that
        // rejection must come from the same kind of thread as any other answer.
        Answer a = h.call(e.name, "{\"unused\":1}");
        ASSERT_TRUE(a.answered) << e.name;
        EXPECT_EQ(a.deliveries, 1) << e.name;
        if (e.pool == CommandPool::Main) {
            EXPECT_EQ(a.thread, std::this_thread::get_id()) << e.name;
        } else {
            // Shows that the answer came from another thread, not from which pool.
            EXPECT_NE(a.thread, std::this_thread::get_id()) << e.name;
        }
    }
}

TEST(CommandTable, ManyAsyncCallsAreEachAnsweredOnce) {
    Harness h;
    constexpr int kCalls = 200;
    std::mutex m;
    std::condition_variable cv;
    int answers = 0, rejections = 0;
    for (int i = 0; i < kCalls; ++i) {
        // These callbacks run on worker threads, possibly several at once, so the counters are
        // changed under the lock.
        auto reply = std::make_shared<Responder>([&](bool ok, std::string) {
            std::lock_guard lock(m);
            ++answers;
            if (!ok) ++rejections;
            cv.notify_all();
        });
        // Both commands need filePath, so the empty object gets each call rejected while its
        // arguments are read, and no file is touched.
        ASSERT_TRUE(dispatch_app_command(h.app(), i % 2 ? "get_file_size" : "decrypt_file",
                                         CommandArgs::from_json(json::object()), reply));
    }
    std::unique_lock lock(m);
    // The condition is tested before the first wait, so answers that came earlier are not missed.
    // The lock is held again afterwards, which covers the read of rejections.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers == kCalls; }));
    EXPECT_EQ(rejections, kCalls);
}

TEST(CommandTable, TransferLimitsAreTheConstantRecordWhateverTheArguments) {
    Harness h;
    // Compared as text, so the order of the keys counts. The sizes are 5 times 1024 times 1024,
    // 100 times that unit, and 1024 to the third power; 48 and 168 hours are two and seven days.
    const std::string expected = R"({"maxFilesFree":3,"maxFilesPlix":50,"maxSizeFree":5242880,"maxSizePlix":104857600,)"
                                 R"("expiryHoursFree":48,"expiryHoursPlix":168,"storageSizePlix":1073741824})";
    EXPECT_EQ(h.call("get_transfer_limits", "{}").payload.dump(), expected);
    EXPECT_EQ(h.call("get_transfer_limits", R"({"maxFilesFree":99,"x":[1]})").payload.dump(), expected);
    EXPECT_EQ(h.call("get_transfer_limits", CommandArgs::from_bytes({0xff})).payload.dump(), expected);
    EXPECT_EQ(h.call("get_platform", CommandArgs::from_bytes({})).payload.dump(), "\"windows\"");
}

TEST(GuardedCommand, AnswersExactlyOnceWhateverTheBodyDoes) {
    struct Case {
        const char* what;
        std::function<void(Responder&)> body;
        bool ok;
        std::string text;
    };
    // The first answer stands, and the guard adds a rejection of its own where there was none. The
    // thrown 42 is not a std::exception and has no message, so its text ends after "failed".
    const std::vector<Case> cases = {
        {"throws an exception", [](Responder&) { throw std::runtime_error("disk on fire"); }, false,
         "Command probe failed: disk on fire"},
        {"throws something else", [](Responder&) { throw 42; }, false, "Command probe failed"},
        {"never answers", [](Responder&) {}, false, "Command probe ended without an answer"},
        {"answers, then throws",
         [](Responder& r) {
             // The answer is out before the exception, so the call stays a success and the
             // exception's text is not sent.
             r.resolve(1);
             throw std::runtime_error("late");
         },
         true, ""},
        {"answers twice",
         [](Responder& r) {
             // The later resolve is dropped, and the rejection stays the answer.
             r.reject("first");
             r.resolve(2);
         },
         false, "first"},
    };
    for (const auto& c : cases) {
        int deliveries = 0;
        bool ok = false;
        nlohmann::ordered_json payload;
        Responder reply([&](bool k, std::string p) {
            ++deliveries;
            ok = k;
            // A resolved value arrives as JSON text and a rejection as plain words, which would
            // not parse, so the two are read differently.
            payload = k ? nlohmann::ordered_json::parse(p) : nlohmann::ordered_json(p);
        });
        // The body runs on this thread, so the results can be checked as soon as the call returns.
        run_command_guarded("probe", reply, [&] { c.body(reply); });
        EXPECT_EQ(deliveries, 1) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(payload, c.text) << c.what;
        }
    }
}

}  // namespace
}  // namespace corvalen::gui
