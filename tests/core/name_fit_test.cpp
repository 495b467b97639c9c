#include <gtest/gtest.h>

#include <string>

#include "util/name_fit.hpp"
#include "util/utf8.hpp"

using namespace tavrin;

namespace {

std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() + piece.size() <= bytes) out += piece;
    return out;
}

TEST(NameFit, CutsOnlyBetweenCharacters) {
    const std::string mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91";  // a é € 🔑: 1, 2, 3 and 4 bytes
    const std::size_t ends[] = {0, 1, 3, 6, 10};
    for (std::size_t max = 0; max <= mixed.size(); ++max) {
        std::string_view cut = cut_at_character(mixed, max);
        std::size_t expected = 0;
        for (std::size_t end : ends)
            if (end <= max) expected = end;
        EXPECT_EQ(cut.size(), expected) << max;
    }
    // Bytes that are not UTF-8 are cut where the limit falls.
    EXPECT_EQ(cut_at_character("\x80\x80\x80\x80\x80\x80", 5).size(), 5u);
}

// Whatever the lengths, the whole name fits, keeps the program's own prefix
// and suffix and the extension, and loses only the end of the stem, and no
// more of it than it must.
TEST(NameFit, WholeNameFitsTheLimit) {
    struct Case {
        const char* what;
        std::string prefix, stem, suffix;
        std::optional<std::string> extension;
    };
    const Case cases[] = {
        {"250 ASCII bytes with the prefix", "corvalen_", repeat("n", 246), "", "cry"},
        {"250 bytes of two-byte characters, numbered", "corvalen_", repeat("\xc3\xa9", 246), "-3", "zip"},
        {"304 bytes of three-byte characters", "", repeat("\xe2\x82\xac", 300), "", "pdf"},
        {"304 bytes, time-stamped", "", repeat("\xe2\x82\xac", 300), "-1781622053123", "pdf"},
        {"400 bytes of four-byte characters without extension", "", repeat("\xf0\x9f\x94\x91", 400), "-5",
         std::nullopt},
        {"mixed widths at the cut", "", repeat("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91", 390), "-2", "txt"},
        {"an empty extension", "", repeat("x", 300), "-1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = fitted_name(c.prefix, c.stem, c.suffix, c.extension, 255);
        EXPECT_LE(name.size(), 255u);
        EXPECT_GT(name.size(), 255u - 4u) << "more was cut than needed";
        EXPECT_TRUE(is_valid_utf8(name));
        const std::string tail = c.suffix + (c.extension ? "." + *c.extension : "");
        ASSERT_TRUE(name.starts_with(c.prefix));
        ASSERT_TRUE(name.ends_with(tail));
        const std::string kept = name.substr(c.prefix.size(), name.size() - c.prefix.size() - tail.size());
        EXPECT_TRUE(c.stem.starts_with(kept));
    }
}

TEST(NameFit, ShortNamesAndLongExtensions) {
    EXPECT_EQ(fitted_name("corvalen_", "report", "-1", "cry", 255), "corvalen_report-1.cry");
    EXPECT_EQ(fitted_name("", "notes", "", std::nullopt, 255), "notes");
    EXPECT_EQ(fitted_name("", "report", "", "", 255), "report.");
    // An exact fit is left alone.
    const std::string exact = repeat("s", 251);
    EXPECT_EQ(fitted_name("", exact, "", "txt", 255), exact + ".txt");
    // An extension that leaves no room for the stem is cut as well.
    const std::string name = fitted_name("", "a", "-4", repeat("\xc3\xa9", 300), 255);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_TRUE(name.starts_with("a-4.\xc3\xa9"));
}

TEST(NameFit, FolderLimit) {
    EXPECT_EQ(name_length_limit("/tmp"), 255u);
    EXPECT_EQ(name_length_limit(""), name_length_limit("."));
    EXPECT_EQ(name_length_limit("/no/such/folder"), 255u);
}

}  // namespace
