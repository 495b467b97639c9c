/*
 * Takes a named call from the page to the function that carries it out, and brings one answer
 * back. A name is looked up in the command table, whose rows give the pool and whose parallel
 * table of bodies gives the code to run. The body runs on the calling thread or on a pool thread,
 * reads its arguments by key, calls the command function and turns the result into JSON text. That
 * answer is held back until the arguments are wiped, and only then goes to the page's responder.
 * Exceptions and silent returns become rejections on the way.
 */
#include "gui/dispatch/dispatch.hpp"

#include <array>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "gui/commands/clipboard_commands.hpp"
#include "gui/dispatch/replies.hpp"
#include "gui/runtime/kept_jobs.hpp"
#include "gui/runtime/task_pool.hpp"

namespace corvalen::gui {

namespace {

// What a body gets to work with, for the length of one run. It holds references and a reader that
// points into the arguments, so nothing in it may outlive `run_guarded`, which builds it on its
// stack. `reply` is the holding responder made there, not the page's own.
struct Call {
    const AppHandle& app;
    ArgReader args;
    Responder& reply;
};

// Passes a command's result on to the responder. A success goes out as finished JSON text, so a
// result of type `std::nullptr_t` is sent as `null`; a failure goes out as the plain message.
template <class T>
void answer(Responder& reply, const CommandResult<T>& result) {
    if (result) {
        reply.resolve_text(reply_text(*result));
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

// A history costs several times its bytes in records, entries and reply
// text until it is answered, and its bytes are capped but its entries are
// not: histories are fetched, read and answered one at a time, so that a
// burst of them costs what one does.
std::mutex& history_turn() {
    // Made on first use and shared by the whole process; C++ makes that first construction safe
    // when several threads arrive together.
    static std::mutex turn;
    return turn;
}

using Runner = void (*)(Call&);

// A row's body, under the row's name: the two tables agree name for name, in
// order, or the build stops.
struct Body {
    std::string_view name;
    Runner run;
};

// Gives the pool whose threads run a command. `Main` has a case only to keep the switch complete,
// since `dispatch_app_command` runs such commands itself before it would ask for a pool.
TaskPool& task_pool(CommandPool pool) {
    switch (pool) {
        case CommandPool::Workers:
            return worker_pool();
        case CommandPool::Network:
            return network_pool();
        case CommandPool::Blocking:
        case CommandPool::Main:  // never posted: such commands run on the caller
            return blocking_pool();
    }
    // Reaching this is undefined behaviour, so a new `CommandPool` value needs its own case above.
    std::unreachable();
}

// The lambdas capture nothing, so they convert to plain function pointers and the table can be a
// compile-time constant. Within a body the order of the READ_ARG lines decides which error the
// page sees: `encrypt_file` called with neither `filePath` nor `encryptionMode` is rejected for
// `filePath`.
constexpr auto kBodies = std::to_array<Body>({
    {"get_settings", [](Call& c) { answer(c.reply, get_settings(c.app)); }},
    {"save_settings",
     [](Call& c) {
         READ_ARG(settings, c.args.settings("settings"));
         answer(c.reply, save_settings(c.app, *settings));
     }},
    {"save_identity",
     [](Call& c) {
         // The value read is an optional inside an expected: an unreadable certificate rejects the
         // call here, while a null one passes, and `*certificate` is then an empty optional handed
         // to `save_identity`.
         READ_ARG(certificate, c.args.optional_certificate("certificate"));
         answer(c.reply, save_identity(c.app, *certificate));
     }},
    {"list_certificates", [](Call& c) { answer(c.reply, list_certificates()); }},
    {"list_identity_certificates", [](Call& c) { answer(c.reply, list_identity_certificates()); }},
    {"import_certificate",
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         answer(c.reply, import_certificate(*file_path));
     }},
    {"import_p12_certificate",
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(password, c.args.text("password"));
         answer(c.reply, import_p12_certificate(*file_path, *password));
     }},
    // The page asks for a PKCS#12 password before certificate decryption only
    // on "linux". The personal store opens its identities' keys without one,
    // so the answer is "windows" on every system.
    {"get_platform", [](Call& c) { c.reply.resolve("windows"); }},
    {"get_transfer_limits", [](Call& c) { c.reply.resolve_text(reply_text(TransferLimits{})); }},
    {"logout", [](Call& c) { answer(c.reply, logout(c.app)); }},
    {"check_auth_status", [](Call& c) { answer(c.reply, check_auth_status(c.app)); }},
    {"get_stored_credentials", [](Call& c) { answer(c.reply, get_stored_credentials(c.app)); }},
    {"get_stored_credentials_with_password",
     [](Call& c) { answer(c.reply, get_stored_credentials_with_password(c.app)); }},
    {"clear_stored_credentials", [](Call& c) { answer(c.reply, clear_stored_credentials(c.app)); }},
    {"encrypt_file",
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(output_path, c.args.optional_text("outputPath"));
         READ_ARG(params, c.args.optional_certificate_params("certificateParams"));
         READ_ARG(mode, c.args.text("encryptionMode"));
         answer(c.reply, encrypt_file_body(c.app, *file_path, *output_path, *params, *mode));
     }},
    {"decrypt_file",
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(password, c.args.text("password"));
         READ_ARG(output_path, c.args.optional_text("outputPath"));
         answer(c.reply, decrypt_file(*file_path, *password, *output_path));
     }},
    {"decrypt_file_with_certificate",
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(serial, c.args.text("certificateSerialNumber"));
         READ_ARG(common_name, c.args.text("certificateCommonName"));
         READ_ARG(password, c.args.optional_text("certificatePassword"));
         READ_ARG(output_path, c.args.optional_text("outputPath"));
         answer(c.reply,
                decrypt_file_with_certificate(c.app, *file_path, *serial, *common_name, *password, *output_path));
     }},
    {"decrypt_file_with_any_certificate",
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(password, c.args.optional_text("p12Password"));
         READ_ARG(output_path, c.args.optional_text("outputPath"));
         answer(c.reply, decrypt_file_with_any_certificate(c.app, *file_path, *password, *output_path));
     }},
    // Jobs still running and results not yet left, for the page of an account.
    {"take_kept_jobs",
     [](Call& c) {
         READ_ARG(account, c.args.text("account"));
         c.reply.resolve_text(kept_jobs_text(*c.app.kept_jobs(), *account));
     }},
    {"leave_job_result",
     [](Call& c) {
         READ_ARG(kind, c.args.text("kind"));
         READ_ARG(account, c.args.text("account"));
         const std::optional<Kept> screen = kept_screen(*kind);
         // Both arguments have been read by now, so a call with an unknown kind and no account is
         // rejected for the account, not for the kind.
         if (!screen) return c.reply.reject("Unknown job kind");
         c.app.kept_jobs()->leave(*screen, *account);
         // There is no result to report, so success is a bare null.
         c.reply.resolve(nullptr);
     }},
    {"get_file_info",
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         answer(c.reply, get_file_info(*file_path));
     }},
    {"get_file_size",
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         answer(c.reply, get_file_size(*file_path));
     }},
    {"copy_to_clipboard",
     [](Call& c) {
         READ_ARG(text, c.args.text("text"));
         answer(c.reply, copy_to_clipboard(*text));
     }},
    {"clear_clipboard", [](Call& c) { answer(c.reply, clear_clipboard()); }},
    {"login",
     [](Call& c) {
         READ_ARG(email, c.args.text("email"));
         READ_ARG(password, c.args.text("password"));
         answer(c.reply, login(c.app, *email, *password));
     }},
    {"login_and_save",
     [](Call& c) {
         READ_ARG(email, c.args.text("email"));
         READ_ARG(password, c.args.text("password"));
         answer(c.reply, login_and_save(c.app, *email, *password));
     }},
    {"auto_login", [](Call& c) { answer(c.reply, auto_login(c.app)); }},
    {"create_account",
     [](Call& c) {
         READ_ARG(username, c.args.text("username"));
         READ_ARG(password, c.args.text("password"));
         READ_ARG(email, c.args.text("email"));
         READ_ARG(language, c.args.text("language"));
         answer(c.reply, create_account(*username, *password, *email, *language));
     }},
    {"forgot_password",
     [](Call& c) {
         READ_ARG(email, c.args.text("email"));
         READ_ARG(language, c.args.text("language"));
         answer(c.reply, forgot_password(*email, *language));
     }},
    {"verify_reset_code",
     [](Call& c) {
         READ_ARG(email, c.args.text("email"));
         READ_ARG(code, c.args.text("code"));
         READ_ARG(new_password, c.args.text("newPassword"));
         answer(c.reply, verify_reset_code(*email, *code, *new_password));
     }},
    {"change_password",
     [](Call& c) {
         READ_ARG(current, c.args.text("currentPassword"));
         READ_ARG(new_password, c.args.text("newPassword"));
         answer(c.reply, change_password(c.app, *current, *new_password));
     }},
    {"get_transfer_history",
     [](Call& c) {
         // Held until the lambda returns, so it covers both the fetch and the writing of the reply
         // text inside `answer`. Other calls for a history wait here, each keeping its pool
         // thread.
         const std::lock_guard turn(history_turn());
         answer(c.reply, get_transfer_history());
     }},
    {"delete_transfer",
     [](Call& c) {
         READ_ARG(transfer_id, c.args.text("transferId"));
         answer(c.reply, delete_transfer(*transfer_id));
     }},
    {"send_sms",
     [](Call& c) {
         READ_ARG(phone, c.args.text("phoneNumber"));
         READ_ARG(password, c.args.text("password"));
         READ_ARG(language, c.args.text("language"));
         answer(c.reply, send_sms(*phone, *password, *language));
     }},
    {"upload_file",
     [](Call& c) {
         READ_ARG(file_path, c.args.text("filePath"));
         READ_ARG(recipient, c.args.text("recipientEmail"));
         READ_ARG(language, c.args.text("language"));
         answer(c.reply, upload_file(*file_path, *recipient, *language));
     }},
});

#undef READ_ARG

// Compares the two tables at compile time. The sizes are compared first so that the loop can index
// both tables with the one counter.
constexpr bool bodies_follow_rows() {
    if (kBodies.size() != kCommandRows.size()) return false;
    for (std::size_t i = 0; i < kBodies.size(); ++i)
        if (kBodies[i].name != kCommandRows[i].name) return false;
    return true;
}
static_assert(bodies_follow_rows(), "every row of kCommandRows needs its body in kBodies, in the same place");

// A row joined with its body. The row is a reference into the static table, so a `Command` is
// cheap to copy into a task and stays valid after the lookup that made it.
struct Command {
    const CommandRow& row;
    Runner run;
};

// Searches the rows in order and takes the body at the same index, which is right only because the
// assertion above holds the tables in step. An unknown name gives an empty optional.
std::optional<Command> find_command(std::string_view name) {
    for (std::size_t i = 0; i < kCommandRows.size(); ++i)
        if (kCommandRows[i].name == name) return Command{kCommandRows[i], kBodies[i].run};
    return std::nullopt;
}

// The answer leaves only once the call's arguments, and every copy the
// command read of them, are wiped: whoever called may look at this process's
// memory as soon as the answer is there, while this thread waits for its turn.
void run_guarded(const Command& command, const AppHandle& app, CommandArgs args, Responder& reply) {
    // The held answer: `first` tells success from rejection, `second` is the JSON text or the
    // message.
    std::optional<std::pair<bool, std::string>> answer;
    {
        // Catches the answer in the local variable instead of sending it. The inner scope ends
        // this responder, the `Call` and the body's own copies before the real reply is used.
        Responder held([&answer](bool ok, std::string payload) { answer.emplace(ok, std::move(payload)); });
        run_command_guarded(command.row.name, held, [&] {
            Call call{app, ArgReader(command.row.name, args), held};
            command.run(call);
        });
    }
    args = CommandArgs();  // wipes what it replaces
    // Read without a check because `run_command_guarded` rejects when the body gave no answer, so
    // one is there by now. The success text is already JSON and must go through `resolve_text`,
    // not be encoded again.
    if (answer->first) {
        reply.resolve_text(std::move(answer->second));
    } else {
        reply.reject(std::move(answer->second));
    }
}

}  // namespace

std::span<const CommandRow> command_table() { return kCommandRows; }

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void run_command_guarded(std::string_view command, Responder& reply, const std::function<void()>& body) {
    // An owned copy, because the texts below are joined with `+`, which needs a `std::string` here
    // rather than a view.
    const std::string name(command);
    try {
        body();
    } catch (const std::exception& e) {
        reply.reject("Command " + name + " failed: " + e.what());
    } catch (...) {
        reply.reject("Command " + name + " failed");
    }
    // Also passed after a caught exception, but the rejection made there has answered already, so
    // this applies to a body that returned normally without answering.
    if (!reply.answered()) reply.reject("Command " + name + " ended without an answer");
}

bool dispatch_app_command(const AppHandle& app, const std::string& name, CommandArgs args,
                          std::shared_ptr<Responder> reply) {
    const std::optional<Command> command = find_command(name);
    if (!command) return false;
    // Runs to the end before this function returns, so the page's reply is answered on the
    // caller's thread.
    if (command->row.pool == CommandPool::Main) {
        run_guarded(*command, app, std::move(args), *reply);
        return true;
    }
    // The task may run after this function has returned, so it owns all it uses: copies of the
    // command and the app handle, the moved arguments and a share of the reply. It is `mutable` so
    // that the arguments can be moved out again. `reply` is copied, not moved, because the next
    // line may still need it.
    auto task = [command = *command, app, args = std::move(args), reply]() mutable {
        run_guarded(command, app, std::move(args), *reply);
    };
    // A refused task still counts as handled. Giving false here would make the handler below
    // reject the same call a second time as an unknown command.
    if (!task_pool(command->row.pool).post(std::move(task))) reply->reject("Command " + name + " could not be started");
    return true;
}

CommandHandler make_command_handler(AppHandle app) {
    // The handler keeps its own app handle for all later calls. `reply` is passed as a copy of the
    // shared pointer, so it can still be used for the not-found text when dispatch gives false.
    return [app = std::move(app)](const std::string& name, nlohmann::json args, std::shared_ptr<Responder> reply) {
        if (!dispatch_app_command(app, name, CommandArgs::from_json(std::move(args)), reply))
            reply->reject(command_not_found(name));
    };
}

}  // namespace corvalen::gui
