#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/shell/bridge.hpp"
#include "gui/shell/window_host.hpp"

namespace corvalen::gui {

// The framework operations this program answers, for calls that the grant
// has already admitted. Main thread only.
class FrameworkOps {
public:
    explicit FrameworkOps(WindowHost& host) : host_(host) {}

    void call(const std::string& key, nlohmann::json args, std::shared_ptr<Responder> responder);
    void emit(std::string_view event, const nlohmann::json& payload);
    void forget_listeners() { listeners_.clear(); }

private:
    struct Listener {
        std::string event;
        std::int64_t handler;
    };

    void listen(const nlohmann::json& args, Responder& responder);
    void unlisten(const nlohmann::json& args, Responder& responder);
    void window_query(const std::string& key, Responder& responder);
    void open_dialog(const nlohmann::json& args, std::shared_ptr<Responder> responder);
    void reveal(const nlohmann::json& args, std::shared_ptr<Responder> responder);
    void open_url(const std::string& key, const nlohmann::json& args, std::shared_ptr<Responder> responder);
    void shell_open(const std::string& key, const nlohmann::json& args, std::shared_ptr<Responder> responder);

    WindowHost& host_;
    std::map<std::uint32_t, Listener> listeners_;
    std::uint32_t next_listener_ = 1;
};

// Launches the system's default handler for `uri`; answers null or the failure.
void launch_default_handler(const std::string& uri, std::shared_ptr<Responder> responder);

}  // namespace corvalen::gui
