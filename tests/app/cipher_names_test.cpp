#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/cipher_names.hpp"
#include "crypto/ciphers.hpp"

namespace {

using tavrin::AeadCipher;

// The page keeps its own list of the ciphers (ids for the settings, labels
// for the file card): it must name the table's rows, in the table's order.
TEST(CipherNames, PageListsTheTablesCiphers) {
    std::ifstream in(TEST_SOURCE_DIR "/../ui/src/ciphers.json");
    ASSERT_TRUE(in) << "ui/src/ciphers.json";
    const auto page = nlohmann::json::parse(in);
    ASSERT_TRUE(page.is_array());
    ASSERT_EQ(page.size(), tavrin::kCiphers.size());
    for (std::size_t i = 0; i < page.size(); ++i) {
        const auto& row = tavrin::kCiphers[i];
        EXPECT_EQ(page[i].at("id").get<std::string>(), row.id) << i;
        EXPECT_EQ(page[i].at("label").get<std::string>(), row.label) << i;
        EXPECT_TRUE(page[i].at("option").is_string()) << i;
    }
}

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

}  // namespace
