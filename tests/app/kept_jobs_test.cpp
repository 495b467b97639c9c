/*
 * Checks how the results of jobs are held for a page that may be left, signed out or lost, and how
 * often an ended page is reloaded. The job tests follow one cycle: started gives a number,
 * finished takes that number with the answer and returns the flags to_page and tell, and what is
 * held is read back as JSON. Where accounts matter, the session comes from a callback that reads a
 * local variable, so a test switches users by assigning to it.
 */
#include "gui/runtime/kept_jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "gui/dispatch/replies.hpp"
#include "gui/shell/page_restarts.hpp"

namespace {

using corvalen::gui::Kept;
using corvalen::gui::KeptJobs;
using corvalen::gui::PageRestarts;
using json = nlohmann::ordered_json;

// Answers as the responder delivers them: a reply's JSON text, or a refusal's text.
const std::string kEncrypted = R"({"success":true,"outputPath":"/d/a.cry","password":"Generated-Pw1"})";

// Asking is not neutral: a successful result is still there for the next call, while a kept
// failure is used up by the one that returns it.
json taken(KeptJobs& kept, std::string_view account = "") {
    return json::parse(corvalen::gui::kept_jobs_text(kept, account));
}

// A job of each screen, as the command table names it.
std::string job_of(Kept screen) {
    // The first row of the table with the wanted screen wins, so the tests follow the table when a
    // command is renamed.
    for (const auto& row : corvalen::gui::kCommandRows)
        if (row.kept == screen) return std::string(row.name);
    return {};
}
const std::string kEncryptJob = job_of(Kept::Encryption);
const std::string kDecryptJob = job_of(Kept::Decryption);

TEST(KeptJobs, KeepsTheAnswersOfTheRowsThatSaySoUnderTheirScreens) {
    std::size_t jobs = 0;
    for (const auto& row : corvalen::gui::kCommandRows) {
        // The equality checks both directions: a row that names a screen must be a job, and a row
        // with Kept::No must not be.
        EXPECT_EQ(KeptJobs::is_job(row.name), row.kept != Kept::No) << row.name;
        EXPECT_EQ(KeptJobs::kind_of(row.name), row.kept) << row.name;
        if (row.kept != Kept::No) {
            ++jobs;
            EXPECT_EQ(corvalen::gui::kept_screen(corvalen::gui::screen_name(row.kept)), row.kept) << row.name;
        }
    }
    // Without a single kept row the loop above would pass and the round trip from screen to name
    // and back would go untested.
    EXPECT_GT(jobs, 0U);
    // Matched byte for byte, and a screen's name is no command.
    for (const char* other : {"encrypt", "Encrypt_file", "encrypt_file ", "encryption", ""}) {
        EXPECT_FALSE(KeptJobs::is_job(other)) << other;
    }
    EXPECT_EQ(corvalen::gui::kept_screen(""), std::nullopt);
    EXPECT_EQ(corvalen::gui::kept_screen("Encryption"), std::nullopt);
}

TEST(KeptJobs, AResultIsKeptUntilItsScreenIsLeftAndTakenAgainAndAgain) {
    KeptJobs kept;
    const auto id = kept.started(kEncryptJob, "/d/a.txt");
    // The ordered JSON type keeps the order of the keys, so this pins the order of command,
    // filePath and owner along with their values. With no session callback the owner is empty.
    EXPECT_EQ(taken(kept)["running"].dump(),
              R"([{"command":")" + kEncryptJob + R"(","filePath":"/d/a.txt","owner":""}])");
    const auto finish = kept.finished(id, true, kEncrypted);
    EXPECT_TRUE(finish.to_page);
    EXPECT_TRUE(finish.tell);
    // The second round shows that reading a successful result does not remove it; only leaving its
    // screen does.
    for (int i = 0; i < 2; ++i) {
        const json handed = taken(kept);
        EXPECT_EQ(handed["running"].dump(), "[]");
        ASSERT_EQ(handed["finished"].size(), 1U) << i;
        EXPECT_EQ(handed["finished"][0]["ok"], true);
        EXPECT_EQ(handed["finished"][0]["reply"]["password"], "Generated-Pw1");
    }
    kept.leave(Kept::Decryption, "");
    EXPECT_EQ(taken(kept)["finished"].size(), 1U) << "another screen's leave took it";
    kept.leave(Kept::Encryption, "");
    EXPECT_EQ(taken(kept).dump(), R"({"running":[],"finished":[]})");
}

TEST(KeptJobs, AResultIsItsAccountsAcrossEndedSessionsAndNoOneElses) {
    std::string signed_in = "alice";
    KeptJobs kept([&] { return signed_in; });
    // The owner is settled here, when the job starts. The result is therefore still alice's,
    // although nobody is signed in when it finishes.
    const auto id = kept.started(kEncryptJob, "/d/a.txt");
    // A password change ends the session while the job runs.
    signed_in.clear();
    EXPECT_EQ(taken(kept, "")["running"].dump(), "[]");
    ASSERT_TRUE(kept.finished(id, true, kEncrypted).tell);
    EXPECT_EQ(taken(kept, "")["finished"].dump(), "[]");
    EXPECT_EQ(taken(kept, "alice")["finished"].dump(), "[]") << "a page's word is not the window's session";
    signed_in = "bob";
    EXPECT_EQ(taken(kept, "bob")["finished"].dump(), "[]");
    EXPECT_EQ(taken(kept, "alice")["finished"].dump(), "[]");
    kept.leave(Kept::Encryption, "bob");
    signed_in = "alice";
    const json handed = taken(kept, "alice");
    ASSERT_EQ(handed["finished"].size(), 1U) << "another account's leave dropped it";
    EXPECT_EQ(handed["finished"][0]["owner"], "alice");
}

TEST(KeptJobs, ASignOutAnywayDuringAJobKeepsNoResult) {
    std::string signed_in = "alice";
    KeptJobs kept([&] { return signed_in; });
    const auto id = kept.started(kDecryptJob, "/d/b.cry");
    // Leaving the screen during the job takes it off the running list and gives up its result. The
    // number stays valid, so finished still sends the answer to the page, but with tell false.
    kept.leave(Kept::Decryption, "alice");
    EXPECT_EQ(taken(kept, "alice")["running"].dump(), "[]");
    const auto finish = kept.finished(id, true, R"({"success":true,"outputPath":"/d/b"})");
    EXPECT_TRUE(finish.to_page);
    EXPECT_FALSE(finish.tell);
    EXPECT_EQ(taken(kept, "alice")["finished"].dump(), "[]");
}

TEST(KeptJobs, ANewJobReplacesItsScreensResultOfTheSameAccountOnly) {
    std::string signed_in = "alice";
    KeptJobs kept([&] { return signed_in; });
    ASSERT_TRUE(kept.finished(kept.started(kEncryptJob, "/d/a.txt"), true, kEncrypted).tell);
    ASSERT_TRUE(kept.finished(kept.started(kDecryptJob, "/d/b.cry"), true, R"({"success":true})").tell);
    signed_in = "bob";
    ASSERT_TRUE(kept.finished(kept.started(kEncryptJob, "/d/c.txt"), true, kEncrypted).tell);
    signed_in = "alice";
    // Starting is enough to clear alice's earlier encryption result, before the new job has an
    // answer. Her decryption result belongs to another screen and stays.
    const auto next = kept.started(kEncryptJob, "/d/d.txt");
    json handed = taken(kept, "alice");
    ASSERT_EQ(handed["finished"].size(), 1U);
    EXPECT_EQ(handed["finished"][0]["command"], kDecryptJob);
    EXPECT_EQ(handed["running"][0]["filePath"], "/d/d.txt");
    (void)kept.finished(next, true, kEncrypted);
    signed_in = "bob";
    handed = taken(kept, "bob");
    // Alice has finished a second encryption by now, yet bob's result for /d/c.txt is untouched:
    // results are replaced per screen and account.
    ASSERT_EQ(handed["finished"].size(), 1U);
    EXPECT_EQ(handed["finished"][0]["filePath"], "/d/c.txt");
}

TEST(KeptJobs, AFailureIsKeptOnlyForAGonePageAndHandedOverOnce) {
    KeptJobs kept;
    const auto live = kept.started(kEncryptJob, "/d/a.txt");
    // The call was answered, but its reply says success false, and that counts as a failure. The
    // page is still there to show it, so nothing is kept.
    const auto refused = kept.finished(live, true, R"({"success":false,"errorKey":"TAVRIN_ERROR_IO"})");
    EXPECT_TRUE(refused.to_page);
    EXPECT_FALSE(refused.tell);
    const auto id = kept.started(kDecryptJob, "/d/b.cry");
    // The page goes between start and finish, so the refusal cannot be delivered and is kept for
    // the next page instead.
    kept.page_lost();
    const auto finish = kept.finished(id, false, "Command \"decrypt_file\" failed");
    EXPECT_FALSE(finish.to_page);
    EXPECT_TRUE(finish.tell);
    const json handed = taken(kept);
    ASSERT_EQ(handed["finished"].size(), 1U);
    EXPECT_EQ(handed["finished"][0]["ok"], false);
    // A refusal is plain text, so its reply is a JSON string and not an object.
    EXPECT_EQ(handed["finished"][0]["reply"], "Command \"decrypt_file\" failed");
    EXPECT_EQ(taken(kept)["finished"].dump(), "[]");
    // An unknown number (answered twice, or never started) keeps nothing.
    EXPECT_FALSE(kept.finished(id, true, kEncrypted).tell);
    EXPECT_FALSE(kept.finished(12345, true, kEncrypted).tell);
}

// The kept answers hold passwords: the text they are written into is sized
// once, for the longest escaping of every name and refusal, so that it never
// grows and leaves an unwiped copy behind.
TEST(KeptJobs, TheTextIsWrittenWithoutGrowingWhateverItHolds) {
    const std::string controls(300, '\x01');  // each byte written as \u0001
    std::string signed_in = controls;
    KeptJobs kept([&] { return signed_in; });
    (void)kept.started(kEncryptJob, controls);
    // This runs under another screen than the encryptions, so the job started next does not
    // replace its long reply.
    ASSERT_TRUE(kept.finished(kept.started(kDecryptJob, controls), true,
                              R"({"success":true,"outputPath":")" + std::string(5000, 'x') + R"("})")
                    .tell);
    const auto refused = kept.started(kEncryptJob, controls);
    kept.page_lost();
    // The refusal has 300 control bytes, a quote, a backslash and 300 more control bytes. At six
    // characters for each control byte and two for each of the others, it is written as 600 * 6 +
    // 2 * 2 = 3604 characters.
    ASSERT_TRUE(kept.finished(refused, false, controls + "\"\\" + controls).tell);
    std::size_t written = 0;
    const std::string text = kept.take(controls, [&](const corvalen::gui::KeptJobsReply& reply, std::size_t bound) {
        std::string out;
        out.reserve(bound);
        // Read after reserve, which may give more than was asked. A string's capacity changes when
        // it reallocates, so an equal value after writing means that the buffer was not replaced.
        const std::size_t capacity = out.capacity();
        corvalen::gui::reply_writing::write(out, reply);
        EXPECT_EQ(out.capacity(), capacity) << "grew past its bound of " << bound;
        written = reply.running.size() + reply.finished.size();
        return out;
    });
    // One encryption still running, the finished decryption and the refused encryption make 1 + 2
    // = 3, so the bound was tried with entries of both lists.
    EXPECT_EQ(written, 3U);
    const json handed = json::parse(text);
    EXPECT_EQ(handed["running"][0]["owner"], controls);
    EXPECT_EQ(handed["finished"][1]["reply"], controls + "\"\\" + controls);
}

TEST(PageRestarts, ReloadsAFewTimesWithinTheSpanThenGivesUp) {
    using D = PageRestarts::Decision;
    PageRestarts restarts;
    const auto t0 = PageRestarts::Clock::time_point{} + std::chrono::hours(1);
    // The times are passed in, so nothing waits. Ends at 0, 1 and 2 seconds are reloaded, the
    // third marked as the last; those at 3 and 4 seconds are given up.
    EXPECT_EQ(restarts.on_page_ended(t0), D::Reload);
    EXPECT_EQ(restarts.on_page_ended(t0 + std::chrono::seconds(1)), D::Reload);
    EXPECT_EQ(restarts.on_page_ended(t0 + std::chrono::seconds(2)), D::LastReload);
    EXPECT_EQ(restarts.on_page_ended(t0 + std::chrono::seconds(3)), D::GiveUp);
    EXPECT_EQ(restarts.on_page_ended(t0 + std::chrono::seconds(4)), D::GiveUp);
}

TEST(PageRestarts, EndsFarApartAreEachReloaded) {
    using D = PageRestarts::Decision;
    PageRestarts restarts;
    auto t = PageRestarts::Clock::time_point{} + std::chrono::hours(1);
    // With ends exactly kSpan apart, no span holds more than two of them, too few to reach
    // LastReload, so all ten get a plain reload.
    for (int i = 0; i < 10; ++i, t += PageRestarts::kSpan) EXPECT_EQ(restarts.on_page_ended(t), D::Reload) << i;
}

}  // namespace
