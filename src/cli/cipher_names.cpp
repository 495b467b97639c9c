#include "cli/cipher_names.hpp"

namespace corvalen::cli {

std::optional<tavrin::AeadCipher> cipher_of_algo(std::string_view lowered) {
    for (const tavrin::CipherRow& row : tavrin::kCiphers)
        if (lowered == row.console_name || lowered == row.console_alias) return row.cipher;
    return std::nullopt;
}

std::string algo_choices() {
    std::string text;
    for (std::size_t i = 0; i < tavrin::kCiphers.size(); ++i) {
        if (i > 0) text += i + 1 == tavrin::kCiphers.size() ? " or " : ", ";
        // Appended piece by piece: GCC 12 misreads a literal joined to a
        // temporary as an overlapping copy in optimised builds.
        text += '\'';
        text += tavrin::kCiphers[i].console_name;
        text += '\'';
    }
    return text;
}

std::string cipher_labels() {
    std::string text;
    for (const tavrin::CipherRow& row : tavrin::kCiphers) {
        if (!text.empty()) text += ", ";
        text += row.label;
    }
    return text;
}

}  // namespace corvalen::cli
