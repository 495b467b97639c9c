/*
 * Filters the cipher table down to the rows the linked OpenSSL can run, then matches algorithm
 * names against them and builds the texts that list them. Lookup, default choices and labels each
 * query availability afresh, while the refusal and help texts take the rows from their caller.
 * Nothing is kept between calls.
 */
#include "cli/cipher_names.hpp"

namespace corvalen::cli {

std::vector<tavrin::CipherRow> available_ciphers() {
    std::vector<tavrin::CipherRow> rows;
    for (const tavrin::CipherRow& row : tavrin::kCiphers)
        if (tavrin::cipher_available(row.cipher)) rows.push_back(row);
    return rows;
}

// The comparison is exact, so a value with capitals matches no row. A row the library lacks gives
// nullopt just like an unknown name; algo_refused tells the two apart.
std::optional<tavrin::AeadCipher> cipher_of_algo(std::string_view lowered) {
    for (const tavrin::CipherRow& row : available_ciphers())
        if (lowered == row.console_name || lowered == row.console_alias) return row.cipher;
    return std::nullopt;
}

std::string algo_choices() { return algo_choices(available_ciphers()); }

std::string algo_choices(const std::vector<tavrin::CipherRow>& rows) {
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Three rows a, b and c give "'a', 'b' or 'c'"; a single row stands alone, and no rows
        // give an empty string.
        if (i > 0) text += i + 1 == rows.size() ? " or " : ", ";
        // Appended piece by piece: GCC 12 misreads a literal joined to a
        // temporary as an overlapping copy in optimised builds.
        text += '\'';
        text += rows[i].console_name;
        text += '\'';
    }
    return text;
}

std::string cipher_labels() {
    std::string text;
    for (const tavrin::CipherRow& row : available_ciphers()) {
        if (!text.empty()) text += ", ";
        text += row.label;
    }
    if (text.empty()) text = "none (" + std::string(kNoCipher) + ")";
    return text;
}

std::string algo_refused(std::string_view lowered, const std::vector<tavrin::CipherRow>& available) {
    const std::string value(lowered);
    if (available.empty()) return "Unsupported algorithm: " + value + ": " + std::string(kNoCipher) + ".";
    // Searches the full table, not `available`, so a known cipher that the library lacks gets its
    // own message.
    for (const tavrin::CipherRow& row : tavrin::kCiphers)
        if (lowered == row.console_name || lowered == row.console_alias)
            return "Algorithm '" + value + "' is not available in this system's OpenSSL. Use " +
                   algo_choices(available) + ".";
    return "Unsupported algorithm: " + value + ". Use " + algo_choices(available) + ".";
}

std::string algo_help(const std::vector<tavrin::CipherRow>& available) {
    if (available.empty()) return "Cipher algorithm (" + std::string(kNoCipher) + ")";
    for (const tavrin::CipherRow& row : available)
        if (row.cipher == kDefaultCipher) return "Cipher algorithm";
    return "Cipher algorithm (the default is not available in this system's OpenSSL; use " + algo_choices(available) +
           ")";
}

}  // namespace corvalen::cli
