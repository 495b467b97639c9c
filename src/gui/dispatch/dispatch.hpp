#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gui/dispatch/arg_readers.hpp"
#include "gui/runtime/app_handle.hpp"
#include "gui/shell/bridge.hpp"

namespace corvalen::gui {

enum class CommandKind {
    Sync,   // runs on the calling (main) thread
    Async,  // runs as one task on its pool
};

// Where a command runs, a column every row names: quick answers on the main
// thread, file work on the workers, calls to the service on the network pool
// (so that a slow service never holds up file work), and anything that may
// take long on the caller's input on the blocking pool.
enum class CommandPool { Main, Workers, Network, Blocking };

struct CommandEntry {
    // No default: a row cannot leave its pool out.
    constexpr CommandEntry(std::string_view command, CommandPool where) : name(command), pool(where) {}

    std::string_view name;
    CommandPool pool;

    constexpr CommandKind kind() const { return pool == CommandPool::Main ? CommandKind::Sync : CommandKind::Async; }
};

// Every command, in table order.
std::span<const CommandEntry> command_table();

// Routes one call from the page. Gives false, without touching the reply,
// when `name` is not a command of the table (matched byte for byte);
// otherwise the call belongs to the command, which answers `reply` exactly
// once, from a worker for asynchronous commands.
bool dispatch_app_command(const AppHandle& app, const std::string& name, CommandArgs args,
                          std::shared_ptr<Responder> reply);

// The bridge's handler: dispatches, and rejects a name not in the table with
// "Command {} not found".
CommandHandler make_command_handler(AppHandle app);

std::string command_not_found(std::string_view name);

// Runs `body` so that `reply` is answered exactly once: an exception, or a
// body that returns without answering, rejects the call with a text naming
// the command.
void run_command_guarded(std::string_view command, Responder& reply, const std::function<void()>& body);

}  // namespace corvalen::gui
