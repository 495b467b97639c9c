#pragma once

// One local HTTPS test service for a whole test suite, its script and request
// log cleared before every test.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../service/fake_service.hpp"
#include "api/client.hpp"

namespace corvalen_test {

// A session token that stays valid until 2100-01-01.
inline const std::string kToken = jwt_expiring_at(4102444800);
// Where the protected endpoints live on the service.
inline const std::string kProt = "/auth/api/protected";

class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = new FakeService(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        service_->set_script(nlohmann::json::object());
        service_->clear_requests();
    }

    const FakeService& svc() const { return *service_; }
    tavrin::api::ApiClient anonymous() const { return tavrin::api::create_anonymous_api_client(svc().endpoint()); }
    tavrin::api::ApiClient with_token(std::string t) const {
        return tavrin::api::create_api_client_with_token(std::move(t), svc().endpoint());
    }
    tavrin::api::ApiClient client() const { return with_token(kToken); }
    // Every request to `full_path` is answered with this status and raw body.
    void reply_at(const std::string& full_path, int status, const std::string& body) const {
        svc().set_script({{"rules", {{{"path", full_path}, {"status", status}, {"body", body}}}}});
    }

    inline static FakeService* service_ = nullptr;
};

}  // namespace corvalen_test
