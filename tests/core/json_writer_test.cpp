// JSON strings written straight from text read as the general writer writes
// them, malformed UTF-8 included: the reply text a page gets does not depend
// on which one wrote it.
#include "util/json_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

TEST(JsonWriter, StringsAsTheGeneralWriterWritesThem) {
    const std::string cases[] = {
        "",
        "plain",
        "quote \" backslash \\ slash /",
        std::string("controls \b\f\n\r\t \x01\x1f \x7f nul ") + '\0' + "end",
        "\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x92",
        "\xFF lone",
        "\x80 continuation",
        "\xC3"
        "a cut two-byte",
        "\xE2\x82"
        "a cut three-byte",
        "\xF0\x9F\x94"
        "a cut four-byte",
        "\xE0\x80\x80 overlong",
        "\xC0\xAF overlong slash",
        "\xED\xA0\x80 surrogate",
        "\xF4\x90\x80\x80 beyond U+10FFFF",
        "\xF0\x9F\x94",
        "end cut \xE2",
    };
    for (const auto& text : cases) {
        std::string ours;
        tavrin::append_json_string(ours, text);
        EXPECT_EQ(ours, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            << testing::PrintToString(text);
    }
}
