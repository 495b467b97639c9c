// Prints the tables the page takes from the native code, as JSON: the ciphers
// (document id, label, the message key of the settings' option text), every
// error key, and the commands whose answers the window keeps, with their
// screens. The page reads the committed copy, ui/native-tables.json; the
// build compares the two, so the copy cannot go stale.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "crypto/ciphers.hpp"
#include "gui/runtime/command_rows.hpp"

int main() {
    nlohmann::ordered_json ciphers = nlohmann::ordered_json::array();
    for (const auto& row : tavrin::kCiphers) {
        // The option text is "settings.crypto.cipherAlgo" and the console alias in capitals.
        std::string option = "settings.crypto.cipherAlgo";
        for (char c : row.console_alias) option += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        ciphers.push_back({{"id", row.id}, {"label", row.label}, {"option", option}});
    }
    nlohmann::ordered_json error_keys = nlohmann::ordered_json::array();
#define TAVRIN_ERROR_KIND(name, key, message) error_keys.push_back(key);
#include "util/error_kinds.inc"
#undef TAVRIN_ERROR_KIND
    nlohmann::ordered_json kept_jobs = nlohmann::ordered_json::object();
    for (const auto& row : corvalen::gui::kCommandRows)
        if (row.kept != corvalen::gui::Kept::No) kept_jobs[row.name] = corvalen::gui::screen_name(row.kept);
    nlohmann::ordered_json tables{{"ciphers", ciphers}, {"errorKeys", error_keys}, {"keptJobs", kept_jobs}};
    std::cout << tables.dump(2) << '\n';
    return std::cout.good() ? 0 : 1;
}
