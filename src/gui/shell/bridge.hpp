#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvalen::gui {

// The answer to one call from the page. Exactly one of resolve/reject takes
// effect; later calls are ignored. Safe to call from any thread: the answer is
// delivered to the page on the main loop. A value reaches the page as JSON
// text, so reply records keep their key order on the way.
class Responder {
public:
    // `payload` is the value's JSON text when `ok`, else the rejection's text.
    using Deliver = std::function<void(bool ok, std::string payload)>;
    explicit Responder(Deliver deliver);
    ~Responder();  // an unanswered call is rejected, so the page never waits forever

    void resolve(const nlohmann::ordered_json& value);
    // A value already written as JSON text (a reply record).
    void resolve_text(std::string json_text);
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
