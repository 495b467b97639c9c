#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "api/json_body.hpp"
#include "util/error.hpp"

namespace tavrin::api {

// The service's API host; a setting of the build.
#ifndef TAVRIN_API_HOST
#define TAVRIN_API_HOST "api.corvalen.org"
#endif
inline constexpr std::string_view kApiHost = TAVRIN_API_HOST;
inline constexpr std::string_view kAuthApiBase = "https://" TAVRIN_API_HOST "/auth/api";
inline constexpr std::string_view kProtectedApiBase = "https://" TAVRIN_API_HOST "/auth/api/protected";
// Roots trusted for the service: the system bundle (Debian's ca-certificates).
inline constexpr std::string_view kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Where the client sends its requests and whom it trusts. The program uses
// the built-in values; test harnesses inject a local service and its CA.
struct ServiceEndpoint {
    std::string auth_base = std::string(kAuthApiBase);  // the protected base is auth_base + "/protected"
    TransportSettings transport{std::string(kSystemCaBundle)};

    std::string protected_base() const { return auth_base + "/protected"; }
};

// The endpoint new clients use when none is given. Only a test harness
// overrides it, once, before any thread starts.
const ServiceEndpoint& default_service_endpoint();
void set_default_service_endpoint(ServiceEndpoint endpoint);

enum class ApiBase { Auth, Protected };

struct ApiRequest {
    HttpMethod method = HttpMethod::Post;
    ApiBase base = ApiBase::Auth;
    std::string path;                         // begins with "/"
    std::optional<std::string> content_type;  // set on requests with a body
    std::string body;
    // Protected requests: "Authorization" before "Content-Type" (transfer
    // side) or after it (the password change).
    bool authorization_first = true;
    // The login writes one diagnostic line when it cannot reach the service.
    bool report_network_failure = false;
    ~ApiRequest();
};

// The service client: the optional session token and one HTTP client,
// owned by the command that built it.
class ApiClient {
public:
    explicit ApiClient(std::optional<std::string> token, const ServiceEndpoint& endpoint = default_service_endpoint());
    ApiClient(ApiClient&&) noexcept = default;
    ApiClient& operator=(ApiClient&&) noexcept = default;
    ~ApiClient();  // wipes the token

    const std::optional<std::string>& token() const { return token_; }
    void set_token(std::string token);
    const ServiceEndpoint& endpoint() const { return endpoint_; }

    std::string url(ApiBase base, std::string_view path) const;

    // The request frame: a protected request without token fails with
    // ApiNotAuthenticated and sends nothing; a request that cannot be built,
    // sent or answered fails with ApiNetworkError. Any status is returned.
    Result<HttpResponse> send(const ApiRequest& request);

    // POST of a JSON body.
    Result<HttpResponse> post_json(ApiBase base, std::string_view path, const JsonBody& body,
                                   bool authorization_first = true, bool report_network_failure = false);

private:
    std::optional<std::string> token_;
    ServiceEndpoint endpoint_;
    HttpClient http_;
};

// Reads the stored session token (none when nothing can be read).
ApiClient create_api_client(const ServiceEndpoint& endpoint = default_service_endpoint());
ApiClient create_api_client_with_token(std::string token, const ServiceEndpoint& endpoint = default_service_endpoint());
ApiClient create_anonymous_api_client(const ServiceEndpoint& endpoint = default_service_endpoint());

inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

}  // namespace tavrin::api
