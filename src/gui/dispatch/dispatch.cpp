#include "gui/dispatch/dispatch.hpp"

#include <array>
#include <exception>
#include <type_traits>

#include "gui/commands/clipboard_commands.hpp"
#include "gui/dispatch/replies.hpp"
#include "gui/runtime/task_pool.hpp"

namespace corvalen::gui {

namespace {

struct Call {
    const AppHandle& app;
    ArgReader args;
    Responder& reply;
};

ReplyJson reply_value(std::nullptr_t) { return ReplyJson(nullptr); }
ReplyJson reply_value(std::uint64_t n) { return ReplyJson(n); }
template <class T>
requires requires(const T& t) { to_json(t); }
ReplyJson reply_value(const T& record) { return to_json(record); }

template <class T>
void answer(Responder& reply, const CommandResult<T>& result) {
    if (result) {
        reply.resolve(reply_value(*result));
    } else {
        reply.reject(result.error());
    }
}

// Reads one argument; the first that cannot be read rejects the call and ends
// the command before its body runs. What it read is wiped when the command
// is done.
#define READ_ARG(var, expr)                     \
    auto var = (expr);                          \
    const tavrin::WipedOnExit var##_wiped{var}; \
    if (!var) return c.reply.reject(var.error())

using Runner = void (*)(Call&);

struct Command {
    CommandEntry entry;
    Runner run;
    // Where an asynchronous command runs: calls to the service wait on the
    // network, so they have a pool of their own and never hold up file work.
    TaskPool& (*pool)() = worker_pool;
};

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

constexpr auto kCommands = std::to_array<Command>({
    {{"get_settings", S}, [](Call& c) { answer(c.reply, get_settings(c.app)); }},
    {{"save_settings", S},
     [](Call& c) {
         READ_ARG(settings, c.args.settings("settings"));
         answer(c.reply, save_settings(c.app, *settings));
     }},
    {{"save_identity", S},
     [](Call& c) {
         READ_ARG(certificate, c.args.optional_certificate("certificate"));
         answer(c.reply, save_identity(c.app, *certificate));
     }},
    {{"list_certificates", S}, [](Call& c) { answer(c.reply, list_certificates()); }},
    {{"list_identity_certificates", S}, [](Call& c) { answer(c.reply, list_identity_certificates()); }},
    {{"import_certificate", A},
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         answer(c.reply, import_certificate(*file_path));
     },
     blocking_pool},
    {{"import_p12_certificate", A},
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(password, c.args.text("password"));
         answer(c.reply, import_p12_certificate(*file_path, *password));
     },
     blocking_pool},
    // The page asks for a PKCS#12 password before certificate decryption only
    // on "linux". The personal store opens its identities' keys without one,
    // so the answer is "windows" on every system.
    {{"get_platform", S}, [](Call& c) { c.reply.resolve("windows"); }},
    {{"get_transfer_limits", S}, [](Call& c) { c.reply.resolve(to_json(TransferLimits{})); }},
    {{"logout", S}, [](Call& c) { answer(c.reply, logout(c.app)); }},
    {{"check_auth_status", S}, [](Call& c) { answer(c.reply, check_auth_status(c.app)); }},
    {{"get_stored_credentials", S}, [](Call& c) { answer(c.reply, get_stored_credentials(c.app)); }},
    {{"get_stored_credentials_with_password", S},
     [](Call& c) { answer(c.reply, get_stored_credentials_with_password(c.app)); }},
    {{"clear_stored_credentials", S}, [](Call& c) { answer(c.reply, clear_stored_credentials(c.app)); }},
    {{"encrypt_file", A},
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(output_path, c.args.optional_text("outputPath"));
         READ_ARG(params, c.args.optional_certificate_params("certificateParams"));
         READ_ARG(mode, c.args.text("encryptionMode"));
         answer(c.reply, encrypt_file_body(c.app, *file_path, *output_path, *params, *mode));
     }},
    {{"decrypt_file", A},
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(password, c.args.text("password"));
         READ_ARG(output_path, c.args.optional_text("outputPath"));
         answer(c.reply, decrypt_file(*file_path, *password, *output_path));
     }},
    {{"decrypt_file_with_certificate", A},
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(serial, c.args.text("certificateSerialNumber"));
         READ_ARG(common_name, c.args.text("certificateCommonName"));
         READ_ARG(password, c.args.optional_text("certificatePassword"));
         READ_ARG(output_path, c.args.optional_text("outputPath"));
         answer(c.reply,
                decrypt_file_with_certificate(c.app, *file_path, *serial, *common_name, *password, *output_path));
     }},
    {{"decrypt_file_with_any_certificate", A},
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(password, c.args.optional_text("p12Password"));
         READ_ARG(output_path, c.args.optional_text("outputPath"));
         answer(c.reply, decrypt_file_with_any_certificate(c.app, *file_path, *password, *output_path));
     }},
    {{"get_file_info", A},
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         answer(c.reply, get_file_info(*file_path));
     }},
    {{"get_file_size", A},
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         answer(c.reply, get_file_size(*file_path));
     }},
    {{"copy_to_clipboard", A},
     [](Call& c) {
         READ_ARG(text, c.args.text("text"));
         answer(c.reply, copy_to_clipboard(*text));
     }},
    {{"clear_clipboard", A}, [](Call& c) { answer(c.reply, clear_clipboard()); }},
    {{"login", A},
     [](Call& c) {
         READ_ARG(email, c.args.text("email"));
         READ_ARG(password, c.args.text("password"));
         answer(c.reply, login(c.app, *email, *password));
     },
     network_pool},
    {{"login_and_save", A},
     [](Call& c) {
         READ_ARG(email, c.args.text("email"));
         READ_ARG(password, c.args.text("password"));
         answer(c.reply, login_and_save(c.app, *email, *password));
     },
     network_pool},
    {{"auto_login", A}, [](Call& c) { answer(c.reply, auto_login(c.app)); }, network_pool},
    {{"create_account", A},
     [](Call& c) {
         READ_ARG(username, c.args.text("username"));
         READ_ARG(password, c.args.text("password"));
         READ_ARG(email, c.args.text("email"));
         READ_ARG(language, c.args.text("language"));
         answer(c.reply, create_account(*username, *password, *email, *language));
     },
     network_pool},
    {{"forgot_password", A},
     [](Call& c) {
         READ_ARG(email, c.args.text("email"));
         READ_ARG(language, c.args.text("language"));
         answer(c.reply, forgot_password(*email, *language));
     },
     network_pool},
    {{"verify_reset_code", A},
     [](Call& c) {
         READ_ARG(email, c.args.text("email"));
         READ_ARG(code, c.args.text("code"));
         READ_ARG(new_password, c.args.text("newPassword"));
         answer(c.reply, verify_reset_code(*email, *code, *new_password));
     },
     network_pool},
    {{"change_password", A},
     [](Call& c) {
         READ_ARG(current, c.args.text("currentPassword"));
         READ_ARG(new_password, c.args.text("newPassword"));
         answer(c.reply, change_password(c.app, *current, *new_password));
     },
     network_pool},
    {{"get_transfer_history", A}, [](Call& c) { answer(c.reply, get_transfer_history()); }, network_pool},
    {{"delete_transfer", A},
     [](Call& c) {
         READ_ARG(transfer_id, c.args.text("transferId"));
         answer(c.reply, delete_transfer(*transfer_id));
     },
     network_pool},
    {{"send_sms", A},
     [](Call& c) {
         READ_ARG(phone, c.args.text("phoneNumber"));
         READ_ARG(password, c.args.text("password"));
         READ_ARG(language, c.args.text("language"));
         answer(c.reply, send_sms(*phone, *password, *language));
     },
     network_pool},
    {{"upload_file", A},
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(recipient, c.args.text("recipientEmail"));
         READ_ARG(language, c.args.text("language"));
         answer(c.reply, upload_file(*file_path, *recipient, *language));
     },
     network_pool},
});

#undef READ_ARG

// The names and kinds alone, as the table gives them out; sized by the table.
constexpr auto kEntries = [] {
    std::array<CommandEntry, std::tuple_size_v<decltype(kCommands)>> entries{};
    for (std::size_t i = 0; i < kCommands.size(); ++i) entries[i] = kCommands[i].entry;
    return entries;
}();

const Command* find_command(std::string_view name) {
    for (const auto& c : kCommands)
        if (c.entry.name == name) return &c;
    return nullptr;
}

void run_guarded(const Command& command, const AppHandle& app, const CommandArgs& args, Responder& reply) {
    run_command_guarded(command.entry.name, reply, [&] {
        Call call{app, ArgReader(command.entry.name, args), reply};
        command.run(call);
    });
}

}  // namespace

std::span<const CommandEntry> command_table() { return kEntries; }

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void run_command_guarded(std::string_view command, Responder& reply, const std::function<void()>& body) {
    const std::string name(command);
    try {
        body();
    } catch (const std::exception& e) {
        reply.reject("Command " + name + " failed: " + e.what());
    } catch (...) {
        reply.reject("Command " + name + " failed");
    }
    if (!reply.answered()) reply.reject("Command " + name + " ended without an answer");
}

bool dispatch_app_command(const AppHandle& app, const std::string& name, CommandArgs args,
                          std::shared_ptr<Responder> reply) {
    const Command* command = find_command(name);
    if (!command) return false;
    if (command->entry.kind == CommandKind::Sync) {
        run_guarded(*command, app, args, *reply);
        return true;
    }
    auto task = [command, app, args = std::move(args), reply]() { run_guarded(*command, app, args, *reply); };
    if (!command->pool().post(std::move(task))) reply->reject("Command " + name + " could not be started");
    return true;
}

CommandHandler make_command_handler(AppHandle app) {
    return [app = std::move(app)](const std::string& name, nlohmann::json args, std::shared_ptr<Responder> reply) {
        if (!dispatch_app_command(app, name, CommandArgs::from_json(std::move(args)), reply))
            reply->reject(command_not_found(name));
    };
}

}  // namespace corvalen::gui
