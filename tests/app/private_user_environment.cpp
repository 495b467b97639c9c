// The dispatch tests run the real command bodies. Point the per-user folders at
// a private folder, hide the display, send service calls to a closed local
// port and keep the session token in an entry of the binary's own, so no test
// reaches the user's own certificate store, settings, clipboard, session or
// the online service.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "api/client.hpp"
#include "api/session_token.hpp"

namespace {

class PrivateUserEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/corvalen-app-tests-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        tavrin::api::ServiceEndpoint nowhere;
        nowhere.auth_base = "https://127.0.0.1:9/auth/api";  // nothing listens on the discard port
        tavrin::api::set_default_service_endpoint(nowhere);
        std::random_device rd;
        tavrin::api::set_token_service_name("corvalen-test/app-" + std::to_string(rd()));
    }
    void TearDown() override {
        (void)tavrin::api::delete_session_token();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::filesystem::path root_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateUserEnvironment);

}  // namespace
