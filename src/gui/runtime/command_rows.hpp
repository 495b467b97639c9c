#pragma once

// Every command of the window with what the rest of the program needs to
// know of it, one row each: the dispatcher runs each row's body on its pool,
// the window keeps the answers of the rows that say so, and the page's list
// of kept jobs is printed from here (ui/native-tables.json). No column has a
// default, so a row that leaves one out does not compile.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace corvalen::gui {

// Where a command runs: quick answers on the main thread, file work on the
// workers, calls to the service on the network pool (so that a slow service
// never holds up file work; a command calls the service exactly when it runs
// there), and anything that may take long on the caller's input on the
// blocking pool.
enum class CommandPool { Main, Workers, Network, Blocking };

// Whether the window keeps a command's answer for the next page when the
// page is lost before it arrives, and for which of the page's screens.
enum class Kept { No, Encryption, Decryption };

// Who calls a command: the page, or only other callers of the command
// interface (the page's code then never names it).
enum class Caller { Page, NativeOnly };

struct CommandRow {
    constexpr CommandRow(std::string_view command, CommandPool where, Kept kept_as, Caller called_by)
        : name(command), pool(where), kept(kept_as), caller(called_by) {}

    std::string_view name;
    CommandPool pool;
    Kept kept;
    Caller caller;
};

namespace rows {
constexpr CommandPool M = CommandPool::Main;
constexpr CommandPool W = CommandPool::Workers;
constexpr CommandPool N = CommandPool::Network;
constexpr CommandPool B = CommandPool::Blocking;
constexpr Kept no = Kept::No;
constexpr Kept encryption = Kept::Encryption;
constexpr Kept decryption = Kept::Decryption;
constexpr Caller page = Caller::Page;
constexpr Caller native = Caller::NativeOnly;
}  // namespace rows

inline constexpr auto kCommandRows = [] {
    using namespace rows;
    return std::to_array<CommandRow>({
        {"get_settings", M, no, page},
        {"save_settings", M, no, page},
        {"save_identity", M, no, page},
        {"list_certificates", M, no, page},
        {"list_identity_certificates", M, no, page},
        {"import_certificate", B, no, page},
        {"import_p12_certificate", B, no, page},
        {"get_platform", M, no, native},
        {"get_transfer_limits", M, no, page},
        {"logout", M, no, page},
        {"check_auth_status", M, no, page},
        {"get_stored_credentials", M, no, page},
        {"get_stored_credentials_with_password", M, no, page},
        {"clear_stored_credentials", M, no, page},
        {"encrypt_file", W, encryption, page},
        {"decrypt_file", W, decryption, page},
        {"decrypt_file_with_certificate", W, decryption, page},
        {"decrypt_file_with_any_certificate", W, decryption, page},
        {"take_kept_jobs", M, no, page},
        {"leave_job_result", M, no, page},
        {"get_file_info", W, no, page},
        {"get_file_size", W, no, page},
        {"copy_to_clipboard", W, no, page},
        {"clear_clipboard", W, no, page},
        {"login", N, no, page},
        {"login_and_save", N, no, page},
        {"auto_login", N, no, page},
        {"create_account", N, no, page},
        {"forgot_password", N, no, page},
        {"verify_reset_code", N, no, page},
        {"change_password", N, no, page},
        {"get_transfer_history", N, no, page},
        {"delete_transfer", N, no, page},
        {"send_sms", N, no, page},
        {"upload_file", N, no, page},
    });
}();

// The name of a kept job's screen, as the page and `leave_job_result` give it.
constexpr std::string_view screen_name(Kept kept) {
    switch (kept) {
        case Kept::No:
            return {};
        case Kept::Encryption:
            return "encryption";
        case Kept::Decryption:
            return "decryption";
    }
    return {};
}

// The screen named `name`, when a row's answers are kept for it.
constexpr std::optional<Kept> kept_screen(std::string_view name) {
    for (const auto& row : kCommandRows)
        if (row.kept != Kept::No && screen_name(row.kept) == name) return row.kept;
    return std::nullopt;
}

constexpr const CommandRow* command_row(std::string_view name) {
    const auto it = std::ranges::find(kCommandRows, name, &CommandRow::name);
    return it == kCommandRows.end() ? nullptr : &*it;
}

constexpr bool rows_are_sound() {
    for (std::size_t i = 0; i < kCommandRows.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (kCommandRows[i].name == kCommandRows[j].name) return false;
    return true;
}
static_assert(rows_are_sound(), "two command rows share a name");

}  // namespace corvalen::gui
