#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "util/secure_buffer.hpp"

namespace {

TEST(SecureWipe, ClearsTheWholeStringBuffer) {
    for (std::string text : {std::string("short"), std::string(100, 'x')}) {
        const std::size_t cap = text.capacity();
        const char* data = text.data();
        tavrin::secure_wipe(text);
        EXPECT_TRUE(text.empty());
        // clear() keeps the buffer, so its old contents are still readable here.
        ASSERT_EQ(text.data(), data);
        for (std::size_t i = 0; i < cap; ++i) ASSERT_EQ(data[i], '\0') << i;
    }
}

TEST(SecretString, MovedFromObjectKeepsNoCopy) {
    tavrin::SecretString a("hunter2");  // short enough to sit inside the object
    const char* inner = a.c_str();
    tavrin::SecretString b(std::move(a));
    EXPECT_EQ(b, "hunter2");
    EXPECT_TRUE(a.empty());  // NOLINT: checking the moved-from state on purpose
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(inner[i], '\0') << i;
}

}  // namespace
