/*
 * Holds the cipher table kCiphers against the places that repeat it by hand, and checks how the
 * console reads and prints algorithm names. The first two tests read files of the source tree at
 * run time, through TEST_SOURCE_DIR, and compare them with the table's rows; the last two call the
 * console's functions with fixed inputs. A new cipher therefore fails here until the page's list,
 * the texts and the other tests name it too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cipher_names.hpp"
#include "crypto/ciphers.hpp"

namespace {

using tavrin::AeadCipher;

// A file that cannot be opened gives an empty string. In the text searches each name then counts
// as missing, and the JSON parse throws, so neither passes unnoticed.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Changes ASCII letters only and leaves digits and hyphens alone, whatever the locale.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The page's list is the committed copy the build checks against
// corvalen-native-tables: it names the table's rows, in the table's order,
// each with the message key of its option text.
TEST(CipherNames, PageListsTheTablesCiphers) {
    const auto page = nlohmann::json::parse(read_file(TEST_SOURCE_DIR "/../ui/native-tables.json")).at("ciphers");
    ASSERT_TRUE(page.is_array()) << page;
    // Stops the test when the sizes differ, because the loop uses the page's index to read
    // kCiphers and a longer page would run past its end.
    ASSERT_EQ(page.size(), tavrin::kCiphers.size()) << page;
    for (std::size_t i = 0; i < page.size(); ++i) {
        const auto& row = tavrin::kCiphers[i];
        EXPECT_EQ(page[i].at("id").get<std::string>(), row.id) << i;
        EXPECT_EQ(page[i].at("label").get<std::string>(), row.label) << i;
        // The key is built from the alias: an alias of aes would give
        // settings.crypto.cipherAlgoAES.
        EXPECT_EQ(page[i].at("option").get<std::string>(), "settings.crypto.cipherAlgo" + upper(row.console_alias));
    }
}

// What the table cannot give by itself: texts and second records that name
// each cipher by hand. A new row fails here with every place it still needs.
TEST(CipherNames, EveryPlaceNamesEachCipher) {
    const std::string root = TEST_SOURCE_DIR "/..";
    std::vector<std::string> missing;
    // Collects what is absent instead of failing at once, so one run lists every place a new
    // cipher still needs.
    const auto need = [&](bool found, std::string place) {
        if (!found) missing.push_back(std::move(place));
    };
    const auto has = [](const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    };
    const auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };

    const std::string aead_test = read_file(root + "/tests/core/crypto_aead_test.cpp");
    // Cuts the suite array out of the test's source, from its declaration to the first line that
    // begins with the closing brace. Without that declaration the slice is empty, the count below
    // is 0, and the mismatch is reported.
    const auto suites_at = aead_test.find("const Suite kSuites[] = {");
    const std::string suites = suites_at == std::string::npos
                                   ? std::string()
                                   : aead_test.substr(suites_at, aead_test.find("\n};", suites_at) - suites_at);
    std::size_t suite_rows = 0;
    // Counts mentions of the enum, not rows, so the sum is right only while each suite names its
    // cipher exactly once.
    for (auto at = suites.find("AeadCipher::"); at != std::string::npos; at = suites.find("AeadCipher::", at + 1))
        ++suite_rows;
    need(suite_rows == tavrin::kCiphers.size(),
         "tests/core/crypto_aead_test.cpp kSuites: " + std::to_string(suite_rows) + " suites for " +
             std::to_string(tavrin::kCiphers.size()) + " ciphers");

    std::vector<std::filesystem::path> locales;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/ui/src/i18n/locales"))
        locales.push_back(entry.path());
    // A directory is listed in no fixed order; sorting keeps the report the same from run to run.
    std::sort(locales.begin(), locales.end());
    // With no locale files the loop over them would check nothing and still pass.
    ASSERT_FALSE(locales.empty());

    const std::string man = read_file(root + "/data/corvalen-vault.1");
    const std::string readme = read_file(root + "/README.md");
    const std::string names_test = read_file(root + "/tests/app/cipher_names_test.cpp");
    const std::string cryref = read_file(root + "/tests/e2e/cryref.py");
    const std::string roundtrip = read_file(root + "/tests/e2e/test_cli_roundtrip.py");
    for (const auto& row : tavrin::kCiphers) {
        const std::string id(row.id);
        const std::string option = "cipherAlgo" + upper(row.console_alias);
        // The colon ends the key, so an option whose name merely begins with this one does not
        // count as a match.
        for (const auto& locale : locales)
            need(has(read_file(locale.string()), option + ":"),
                 "ui/src/i18n/locales/" + locale.filename().string() + ": settings.crypto." + option);
        // The manual page's source writes a hyphen as a backslash and a hyphen, so aes-gcm is
        // searched for as aes\-gcm.
        std::string man_name;
        for (char c : row.console_name) man_name += c == '-' ? std::string("\\-") : std::string(1, c);
        need(has(man, man_name), "data/corvalen-vault.1: --algo " + std::string(row.console_name));
        need(has(readme, std::string(row.label)), "README.md: " + std::string(row.label));
        need(has(aead_test, quoted(row.id)), "tests/core/crypto_aead_test.cpp CipherTable.DocumentIds: " + id);
        // Here the test searches its own source. The code around this line spells out no alias, so
        // the match has to come from a literal such as those in ConsoleAlgoValues.
        need(has(names_test, quoted(row.console_alias)),
             "tests/app/cipher_names_test.cpp CipherNames.ConsoleAlgoValues: " + std::string(row.console_alias));
        need(has(cryref, quoted(row.id)), "tests/e2e/cryref.py aead(): " + id);
        need(has(roundtrip, quoted(row.console_name) + ": " + quoted(row.id)),
             "tests/e2e/test_cli_roundtrip.py CIPHERS: " + std::string(row.console_name));
    }
    // Compared with an empty list, not tested with empty(), so that a failure prints the entries.
    EXPECT_EQ(missing, std::vector<std::string>{});
}

// Each cipher answers to a full name and a shorter alias, and to nothing else: the empty string
// and another letter case give no cipher. The choices offered to the user show only the full
// names.
TEST(CipherNames, ConsoleAlgoValues) {
    struct Case {
        const char* lowered;
        std::optional<AeadCipher> cipher;
    };
    const Case cases[] = {
        {"aes", AeadCipher::AesGcm},
        {"aes-gcm", AeadCipher::AesGcm},
        {"chacha", AeadCipher::ChaCha20Poly1305},
        {"chacha20", AeadCipher::ChaCha20Poly1305},
        // Lower-casing is the caller's; document ids and labels are no values.
        {"AES", std::nullopt},
        {"chacha20-poly1305", std::nullopt},
        {"aes-gcm_aad_256", std::nullopt},
        {"aes-gcm-256", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(corvalen::cli::cipher_of_algo(c.lowered), c.cipher) << c.lowered;
    EXPECT_EQ(corvalen::cli::algo_choices(), "'aes-gcm' or 'chacha20'");
    EXPECT_EQ(corvalen::cli::cipher_labels(), "AES-GCM-256, ChaCha20-Poly1305");
}

// An OpenSSL without some or all of the ciphers: the messages name what is
// missing and what is there, never an empty choice.
TEST(CipherNames, MessagesWhereCiphersAreMissing) {
    using corvalen::cli::algo_help;
    using corvalen::cli::algo_refused;
    // The rows come straight from the table and are passed in as the available set, so the
    // expected messages do not depend on which ciphers the OpenSSL under test has.
    const auto& aes = tavrin::cipher_row(AeadCipher::AesGcm);
    const auto& chacha = tavrin::cipher_row(AeadCipher::ChaCha20Poly1305);
    struct Case {
        std::string algo;
        std::vector<tavrin::CipherRow> available;
        std::string refused;
        std::string help;
    };
    // A known but absent cipher and an unknown name are refused in different words: chacha is "not
    // available", des is "Unsupported". With an empty set even a known name is "Unsupported", as
    // there is nothing to suggest.
    const Case cases[] = {
        {"aes-gcm",
         {},
         "Unsupported algorithm: aes-gcm: no cipher is available in this system's OpenSSL.",
         "Cipher algorithm (no cipher is available in this system's OpenSSL)"},
        {"aes-gcm",
         {chacha},
         "Algorithm 'aes-gcm' is not available in this system's OpenSSL. Use 'chacha20'.",
         "Cipher algorithm (the default is not available in this system's OpenSSL; use 'chacha20')"},
        {"chacha",
         {aes},
         "Algorithm 'chacha' is not available in this system's OpenSSL. Use 'aes-gcm'.",
         "Cipher algorithm"},
        {"des", {aes, chacha}, "Unsupported algorithm: des. Use 'aes-gcm' or 'chacha20'.", "Cipher algorithm"},
        {"des", {aes}, "Unsupported algorithm: des. Use 'aes-gcm'.", "Cipher algorithm"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(algo_refused(c.algo, c.available), c.refused) << c.algo;
        // The help depends on the available set alone and departs from the plain text only when
        // the default, aes-gcm, is absent; a missing chacha20 leaves it unchanged.
        EXPECT_EQ(algo_help(c.available), c.help) << c.algo;
    }
}

}  // namespace
