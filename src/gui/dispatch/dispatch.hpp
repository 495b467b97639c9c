#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gui/dispatch/arg_readers.hpp"
#include "gui/runtime/app_handle.hpp"
#include "gui/runtime/command_rows.hpp"
#include "gui/shell/bridge.hpp"

namespace corvalen::gui {

// Every command, in table order.
std::span<const CommandRow> command_table();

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
