#include "gui/runtime/kept_jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "gui/shell/page_restarts.hpp"

namespace {

using corvalen::gui::KeptJobs;
using corvalen::gui::PageRestarts;
using json = nlohmann::ordered_json;

// Answers as the responder delivers them: a reply's JSON text, or a refusal's text.
const std::string kEncrypted = R"({"success":true,"outputPath":"/d/a.cry","password":"Generated-Pw1"})";

json taken(KeptJobs& kept) { return json::parse(kept.take()); }

TEST(KeptJobs, NamesTheFileJobsOnly) {
    for (const char* job :
         {"encrypt_file", "decrypt_file", "decrypt_file_with_certificate", "decrypt_file_with_any_certificate"})
        EXPECT_TRUE(KeptJobs::is_job(job)) << job;
    for (const char* other : {"get_file_info", "copy_to_clipboard", "upload_file", "encrypt_file ", ""})
        EXPECT_FALSE(KeptJobs::is_job(other)) << other;
}

TEST(KeptJobs, AnAnswerWhosePageLivesGoesToThatPage) {
    KeptJobs kept;
    const auto id = kept.started("encrypt_file", "/d/a.txt");
    EXPECT_FALSE(kept.finished(id, true, kEncrypted));
    EXPECT_EQ(taken(kept).dump(), R"({"running":[],"finished":[]})");
}

TEST(KeptJobs, AJobOfAGonePageIsRunningThenHandedOverOnce) {
    KeptJobs kept;
    const auto before = kept.started("encrypt_file", "/d/a.txt");
    kept.page_lost();
    // A job the new page starts is its own.
    const auto after = kept.started("decrypt_file", "/d/b.cry");
    EXPECT_EQ(taken(kept)["running"].dump(), R"([{"command":"encrypt_file","filePath":"/d/a.txt","owner":""}])");

    EXPECT_TRUE(kept.finished(before, true, kEncrypted));
    EXPECT_FALSE(kept.finished(after, true, R"({"success":true})"));
    const json handed = taken(kept);
    EXPECT_EQ(handed["running"].dump(), "[]");
    ASSERT_EQ(handed["finished"].size(), 1u);
    EXPECT_EQ(handed["finished"][0].dump(),
              R"({"command":"encrypt_file","filePath":"/d/a.txt","owner":"","ok":true,"reply":{"success":true,)"
              R"("outputPath":"/d/a.cry","password":"Generated-Pw1"}})");
    EXPECT_EQ(taken(kept)["finished"].dump(), "[]");
}

TEST(KeptJobs, AJobBelongsToTheAccountSignedInWhenItStarted) {
    std::string signed_in = "alice";
    KeptJobs kept([&] { return signed_in; });
    const auto id = kept.started("encrypt_file", "/d/a.txt");
    signed_in = "bob";
    kept.page_lost();
    EXPECT_EQ(taken(kept)["running"][0]["owner"], "alice");
    ASSERT_TRUE(kept.finished(id, true, kEncrypted));
    EXPECT_EQ(taken(kept)["finished"][0]["owner"], "alice");
}

TEST(KeptJobs, ARefusedJobIsKeptAsRefused) {
    KeptJobs kept;
    const auto id = kept.started("decrypt_file", "/d/b.cry");
    kept.page_lost();
    EXPECT_TRUE(kept.finished(id, false, "Command \"decrypt_file\" failed"));
    const json handed = taken(kept);
    EXPECT_EQ(handed["finished"][0]["ok"], false);
    EXPECT_EQ(handed["finished"][0]["reply"], "Command \"decrypt_file\" failed");
    // An unknown number (answered twice, or never started) keeps nothing.
    EXPECT_FALSE(kept.finished(id, true, kEncrypted));
    EXPECT_FALSE(kept.finished(12345, true, kEncrypted));
}

TEST(PageRestarts, ReloadsAFewTimesWithinTheSpanThenGivesUp) {
    using D = PageRestarts::Decision;
    PageRestarts restarts;
    const auto t0 = PageRestarts::Clock::time_point{} + std::chrono::hours(1);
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
    for (int i = 0; i < 10; ++i, t += PageRestarts::kSpan) EXPECT_EQ(restarts.on_page_ended(t), D::Reload) << i;
}

}  // namespace
