/*
 * Exercises storing, reading and deleting secrets by service and account, including under time
 * limits and with a locked keyring. Lookup results have two layers: the outer one says whether the
 * keyring answered, the inner one whether an entry exists, so a missing entry is a success without
 * a value. Time limits are set by TimeBudget objects that act on the calls made during their
 * lifetime, without being passed to them. Each test has its own service name and ends by deleting
 * what it stored, because entries live in the session keyring and would outlast the process.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace tavrin;

// Runs against the real Secret Service of the test session.
TEST(CredentialStore, SetGetDeleteRoundTrip) {
    const char* service = "corvalen-test/credential-store";
    ASSERT_TRUE(credential_store::set_secret(service, "alice", "first"));
    // Non-ASCII UTF-8 and double quotes must come back byte for byte, which the comparison below
    // checks.
    ASSERT_TRUE(credential_store::set_secret(service, "alice", "p\xc3\xa4ss \"word\""));  // replaces
    ASSERT_TRUE(credential_store::set_secret(service, "bob", "other"));

    auto got = credential_store::get_secret(service, "alice");
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "p\xc3\xa4ss \"word\"");

    ASSERT_TRUE(credential_store::delete_secret(service, "alice"));
    got = credential_store::get_secret(service, "alice");
    ASSERT_TRUE(got);
    // The lookup itself succeeded; only the inner value is absent.
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(credential_store::delete_secret(service, "alice"));  // already gone

    // Bob shares the service name with alice, so his entry surviving shows that deletion matches
    // the account as well.
    got = credential_store::get_secret(service, "bob");
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "other");
    EXPECT_TRUE(credential_store::delete_secret(service, "bob"));
}

TEST(CredentialStore, LookupWithoutPrompt) {
    const char* service = "corvalen-test/credential-store-silent";
    ASSERT_TRUE(credential_store::set_secret(service, "carol", "s3cret"));
    auto got = credential_store::get_secret_without_prompt(service, "carol");
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "s3cret");
    // No entry was stored for this account, so the silent lookup must report absence in the same
    // way as get_secret does.
    got = credential_store::get_secret_without_prompt(service, "nobody");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(credential_store::delete_secret(service, "carol"));
}

TEST(CredentialStore, SpentBudgetFailsEveryCallAtOnce) {
    const char* service = "corvalen-test/credential-store-budget";
    ASSERT_TRUE(credential_store::set_secret(service, "dave", "kept"));
    {
        // A budget of zero is used up as soon as it exists, so the calls below must fail without
        // waiting for the keyring.
        credential_store::TimeBudget budget(std::chrono::milliseconds(0));
        auto start = std::chrono::steady_clock::now();
        auto got = credential_store::get_secret(service, "dave");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), ErrorKind::KeyringTimeout);
        EXPECT_FALSE(credential_store::get_secret_without_prompt(service, "dave"));
        EXPECT_FALSE(credential_store::set_secret(service, "dave", "other"));
        EXPECT_FALSE(credential_store::delete_secret(service, "dave"));
        // The limit covers the four calls together, so none of them may fall back to a longer wait
        // of its own.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        {
            // An inner budget cannot extend the outer one.
            credential_store::TimeBudget longer(std::chrono::seconds(10));
            EXPECT_FALSE(credential_store::get_secret(service, "dave"));
        }
    }
    // Outside the budget the store answers again, and nothing was changed.
    auto got = credential_store::get_secret(service, "dave");
    // Still "kept": neither the refused set_secret nor the refused delete_secret took effect
    // later.
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "kept");
    {
        // A budget with time left lets calls through, so it is the spent time and not the guard
        // itself that made them fail.
        credential_store::TimeBudget ample(std::chrono::seconds(10));
        EXPECT_TRUE(credential_store::delete_secret(service, "dave"));
    }
}

// Every protected service call reads the session token: a few hundred bytes
// left behind by each lookup add up to megabytes over a working day.
TEST(CredentialStore, RepeatedLookupsKeepTheHeapFlat) {
    const char* service = "corvalen-test/credential-store-repeat";
    ASSERT_TRUE(credential_store::set_secret(service, "fay", "h.eyJleHAiOjQxMDI0NDQ4MDB9.s"));
    using Lookup = decltype(&credential_store::get_secret);
    // Both lookups share one signature, so a single table of function pointers measures them in
    // the same way.
    const std::pair<const char*, Lookup> lookups[] = {{"get_secret", &credential_store::get_secret},
                                                      {"without prompt", &credential_store::get_secret_without_prompt}};
    // The warm-up calls absorb allocations made once, such as connection state and caches, which
    // would otherwise count as growth.
    constexpr int kWarmUp = 100, kCalls = 1000;
    for (const auto& [name, lookup] : lookups) {
        // A failed ASSERT returns only from this lambda, not from the test, so the loops below
        // carry on after it.
        auto read = [&] {
            auto got = lookup(service, "fay");
            ASSERT_TRUE(got && got->has_value()) << name;
        };
        for (int i = 0; i < kWarmUp; ++i) read();
        const auto before = mallinfo2().uordblks;
        for (int i = 0; i < kCalls; ++i) read();
        const auto after = mallinfo2().uordblks;
        // Both values are converted before the subtraction, because the unsigned counters would
        // wrap if the heap had shrunk. With 1000 calls, growth of 400,000 bytes gives 400 per call
        // and fails.
        const double per_call = (static_cast<double>(after) - static_cast<double>(before)) / kCalls;
        EXPECT_LT(per_call, 400) << name << ": " << per_call << " bytes kept per lookup";
    }
    EXPECT_TRUE(credential_store::delete_secret(service, "fay"));
}

// The test session keyring's default collection locked (no prompt) for the
// guard's life.
class LockedKeyring {
public:
    LockedKeyring() { run("lock"); }
    ~LockedKeyring() { run("unlock"); }
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;

private:
    // A non-zero exit of the helper script is recorded as a test failure but does not stop the
    // test.
    static void run(const char* what) {
        const std::string command =
            std::string("/usr/bin/python3 ") + TEST_SOURCE_DIR + "/fixtures/keyring/keyring_lock.py " + what;
        EXPECT_EQ(std::system(command.c_str()), 0) << what;
    }
};

TEST(CredentialStore, DeletionInALockedCollectionFailsAndRemovesNothing) {
    const char* service = "corvalen-test/credential-store-locked";
    ASSERT_TRUE(credential_store::set_secret(service, "erin", "kept"));
    {
        // Declared before the budget so that it is destroyed after it: the keyring is unlocked
        // once the time limit is gone.
        LockedKeyring locked;
        // The budget keeps a call that waits for an unlock from hanging the test. Such a call
        // would end in KeyringTimeout, so KeyringLocked below shows that the lock itself was
        // recognised.
        credential_store::TimeBudget budget(std::chrono::seconds(2));
        auto start = std::chrono::steady_clock::now();
        auto deleted = credential_store::delete_secret(service, "erin");
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), ErrorKind::KeyringLocked);
        // The entry is there, only locked: never "no entry".
        auto unprompted = credential_store::get_secret_without_prompt(service, "erin");
        ASSERT_FALSE(unprompted);
        EXPECT_EQ(unprompted.error(), ErrorKind::KeyringLocked);
        // Nothing to delete is still done, locked or not.
        EXPECT_TRUE(credential_store::delete_secret(service, "nobody"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // Unlocked again: the entry is intact and can be deleted normally, so the earlier refusal came
    // from the lock alone.
    auto got = credential_store::get_secret(service, "erin");
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "kept");
    EXPECT_TRUE(credential_store::delete_secret(service, "erin"));
    got = credential_store::get_secret(service, "erin");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
}
