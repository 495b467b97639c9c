#include "api/client.hpp"

#include <cstdio>

#include "api/session_token.hpp"
#include "util/secure_buffer.hpp"

namespace tavrin::api {
namespace {

ServiceEndpoint& default_endpoint_slot() {
    static ServiceEndpoint endpoint;
    return endpoint;
}

}  // namespace

const ServiceEndpoint& default_service_endpoint() { return default_endpoint_slot(); }

void set_default_service_endpoint(ServiceEndpoint endpoint) { default_endpoint_slot() = std::move(endpoint); }

ApiRequest::~ApiRequest() { tavrin::secure_wipe(body); }

ApiClient::ApiClient(std::optional<std::string> token, const ServiceEndpoint& endpoint)
    : token_(std::move(token)), endpoint_(endpoint), http_(endpoint.transport) {}

ApiClient::~ApiClient() {
    if (token_) tavrin::secure_wipe(*token_);
}

void ApiClient::set_token(std::string token) {
    if (token_) tavrin::secure_wipe(*token_);
    token_ = std::move(token);
}

std::string ApiClient::url(ApiBase base, std::string_view path) const {
    std::string out = base == ApiBase::Protected ? endpoint_.protected_base() : endpoint_.auth_base;
    out += path;
    return out;
}

Result<HttpResponse> ApiClient::send(const ApiRequest& request) {
    const bool is_protected = request.base == ApiBase::Protected;
    if (is_protected && !token_) return fail(ErrorKind::ApiNotAuthenticated);

    HttpRequest http;
    http.method = request.method;
    http.url = url(request.base, request.path);
    auto add_content_type = [&] {
        if (request.content_type) http.headers.push_back({"Content-Type", *request.content_type});
    };
    auto add_authorization = [&] {
        if (!is_protected) return;
        // Built in one allocation: a grown string would leave a copy behind.
        std::string value;
        value.reserve(7 + token_->size());
        value.append("Bearer ").append(*token_);
        http.headers.push_back({"Authorization", std::move(value)});
    };
    http.headers.reserve(2);
    if (request.authorization_first) {
        add_authorization();
        add_content_type();
    } else {
        add_content_type();
        add_authorization();
    }
    if (request.method == HttpMethod::Post) http.body = request.body;  // no copy: uploads are large

    auto response = http_.perform(http);
    for (auto& h : http.headers) tavrin::secure_wipe(h.value);
    if (!response) {
        if (request.report_network_failure) {
            std::fprintf(stderr, "[tavrin-core] Login network error: %s\n", response.error().description.c_str());
        }
        return fail(ErrorKind::ApiNetworkError);
    }
    return std::move(*response);
}

Result<HttpResponse> ApiClient::post_json(ApiBase base, std::string_view path, const JsonBody& body,
                                          bool authorization_first, bool report_network_failure) {
    ApiRequest request;
    request.method = HttpMethod::Post;
    request.base = base;
    request.path = std::string(path);
    request.content_type = "application/json";
    request.authorization_first = authorization_first;
    request.report_network_failure = report_network_failure;
    auto text = body.dump();
    if (!text) {
        // The request cannot be built: a transport-level failure.
        if (report_network_failure) std::fprintf(stderr, "[tavrin-core] Login network error: %s\n", "invalid text");
        return fail(ErrorKind::ApiNetworkError);
    }
    request.body = std::move(*text);
    return send(request);
}

ApiClient create_api_client(const ServiceEndpoint& endpoint) { return ApiClient(load_session_token(), endpoint); }

ApiClient create_api_client_with_token(std::string token, const ServiceEndpoint& endpoint) {
    return ApiClient(std::move(token), endpoint);
}

ApiClient create_anonymous_api_client(const ServiceEndpoint& endpoint) { return ApiClient(std::nullopt, endpoint); }

}  // namespace tavrin::api
