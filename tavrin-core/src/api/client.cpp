#include "api/client.hpp"

#include <openssl/crypto.h>

#include <cstdio>

#include "api/session_token.hpp"

namespace tavrin::api {
namespace {

ServiceEndpoint& default_endpoint_slot() {
    static ServiceEndpoint endpoint;
    return endpoint;
}

}  // namespace

const ServiceEndpoint& default_service_endpoint() { return default_endpoint_slot(); }

void set_default_service_endpoint(ServiceEndpoint endpoint) { default_endpoint_slot() = std::move(endpoint); }

ApiRequest::~ApiRequest() {
    if (!body.empty()) OPENSSL_cleanse(body.data(), body.size());
}

ApiClient::ApiClient(std::optional<std::string> token, const ServiceEndpoint& endpoint)
    : token_(std::move(token)), endpoint_(endpoint), http_(endpoint.transport) {}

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
        if (is_protected) http.headers.push_back({"Authorization", "Bearer " + *token_});
    };
    if (request.authorization_first) {
        add_authorization();
        add_content_type();
    } else {
        add_content_type();
        add_authorization();
    }
    if (request.method == HttpMethod::Post) http.body = request.body;  // no copy: uploads are large

    auto response = http_.perform(http);
    for (auto& h : http.headers) {
        if (!h.value.empty()) OPENSSL_cleanse(h.value.data(), h.value.size());
    }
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
