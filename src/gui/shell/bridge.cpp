/*
 * Lets one page call be answered once. Each way to answer, the destructor included, swaps the
 * shared flag to true and delivers only if it was false before, so of two racing threads just one
 * gets through.
 */
#include "gui/shell/bridge.hpp"

#include <atomic>

namespace corvalen::gui {

struct Responder::State {
    Deliver deliver;
    std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

Responder::~Responder() {
    if (state_ && !state_->answered.exchange(true)) state_->deliver(false, "Command ended without an answer");
}

void Responder::resolve(const nlohmann::ordered_json& value) {
    // Bytes that are not valid UTF-8 are replaced; by default dump would throw and the call would
    // stay open.
    if (!state_->answered.exchange(true))
        state_->deliver(true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Responder::resolve_text(std::string json_text) {
    if (!state_->answered.exchange(true)) state_->deliver(true, std::move(json_text));
}

void Responder::reject(std::string message) {
    if (!state_->answered.exchange(true)) state_->deliver(false, std::move(message));
}

bool Responder::answered() const { return state_->answered.load(); }

}  // namespace corvalen::gui
