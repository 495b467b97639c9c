#include "api/client.hpp"

#include <cstdio>
#include <cstdlib>

#include "api/session_token.hpp"
#include "util/secure_buffer.hpp"

namespace tavrin::api {
namespace {

ServiceEndpoint& default_endpoint_slot() {
    static ServiceEndpoint endpoint;
    return endpoint;
}

// The client's message without the user information of any URL in it
// ("Unsupported proxy scheme for 'gopher://user:pass@host:1'" names a proxy
// given with its password). A quoted piece may hold spaces, an unquoted one
// ends at a space; in a piece with an '@', everything from its scheme's "://"
// (or its start) to its last '@' goes.
std::string without_user_info(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ') {
            out += c;
            ++i;
            continue;
        }
        const bool quoted = c == '\'' || c == '"';
        const std::size_t begin = quoted ? i + 1 : i;
        std::size_t end = quoted ? text.find(c, begin) : text.find_first_of(" '\"", begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(begin, end - begin);
        if (const std::size_t at = piece.rfind('@'); at != std::string_view::npos) {
            const std::size_t scheme = piece.find("://");
            const std::size_t keep = scheme < at ? scheme + 3 : 0;
            out.append(text.substr(i, begin - i)).append(piece.substr(0, keep)).append(piece.substr(at + 1));
        } else {
            out.append(text.substr(i, end - i));
        }
        // The closing quote, when there is one.
        if (quoted && end < text.size()) out += text[end++];
        i = end;
    }
    return out;
}

// The variable the transport takes its proxy from for the service's https
// addresses, in its order; nullptr when none is set.
const char* proxy_variable() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return name;
    }
    return nullptr;
}

// With a proxy set, the transport's own wording may quote its address in any
// form (a password with a quote in it defeats any cutting): the line gives
// the fixed text of the failure and names the variable instead.
void report_login_network_error(const TransportError& error) {
    const char* proxy = proxy_variable();
    if (proxy && !error.summary.empty()) {
        std::fprintf(stderr, "[tavrin-core] Login network error: %s (proxy from %s)\n", error.summary.c_str(), proxy);
        return;
    }
    std::fprintf(stderr, "[tavrin-core] Login network error: %s\n", without_user_info(error.description).c_str());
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
            report_login_network_error(response.error());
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
        if (report_network_failure) report_login_network_error(TransportError{"invalid text", {}});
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
