#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace corvalen::gui {

// The answer to one call from the page. Exactly one of resolve/reject takes
// effect; later calls are ignored. Safe to call from any thread: the answer is
// delivered to the page on the main loop. Replies are ordered JSON: reply
// records keep their declared key order on the way to the page.
class Responder {
public:
    using Deliver = std::function<void(bool ok, nlohmann::ordered_json payload)>;
    explicit Responder(Deliver deliver);
    ~Responder();  // an unanswered call is rejected, so the page never waits forever

    void resolve(nlohmann::ordered_json value);
    void reject(std::string message);
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Receives every call from the page that is one of the program's own commands.
// Runs on the main thread.
using CommandHandler = std::function<void(const std::string& name, nlohmann::json args, std::shared_ptr<Responder>)>;

}  // namespace corvalen::gui
