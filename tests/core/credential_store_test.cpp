#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tavrin;

// Runs against the real Secret Service of the test session.
TEST(CredentialStore, SetGetDeleteRoundTrip) {
    const char* service = "corvalen-test/credential-store";
    ASSERT_TRUE(credential_store::set_secret(service, "alice", "first"));
    ASSERT_TRUE(credential_store::set_secret(service, "alice", "p\xc3\xa4ss \"word\""));  // replaces
    ASSERT_TRUE(credential_store::set_secret(service, "bob", "other"));

    auto got = credential_store::get_secret(service, "alice");
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "p\xc3\xa4ss \"word\"");

    ASSERT_TRUE(credential_store::delete_secret(service, "alice"));
    got = credential_store::get_secret(service, "alice");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(credential_store::delete_secret(service, "alice"));  // already gone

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
    got = credential_store::get_secret_without_prompt(service, "nobody");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(credential_store::delete_secret(service, "carol"));
}
