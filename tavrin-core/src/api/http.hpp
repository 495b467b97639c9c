#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace tavrin::api {

// libcurl must be set up once per process before threads start; the client
// also does it on first use.
void init_http();

struct HttpHeader {
    std::string name;
    std::string value;
};

enum class HttpMethod { Get, Post };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<HttpHeader> headers;  // sent in this order
    std::string_view body;            // POST only; sent whole with Content-Length; not owned
};

struct HttpResponse {
    long status = 0;
    std::string body;
    // False when the status and headers arrived but the body did not arrive
    // whole (cut off, or larger than the reply cap).
    bool body_complete = true;
    ~HttpResponse();  // wipes the body: it may hold the session token
    HttpResponse() = default;
    HttpResponse(HttpResponse&&) = default;
    HttpResponse& operator=(HttpResponse&&) = default;
};

struct TransportSettings {
    std::string ca_file;          // PEM bundle of the roots trusted for the service
    long connect_timeout_s = 30;  // name resolution, TCP and TLS set-up
    long stall_timeout_s = 60;    // abort when under 1 byte/s for this long
    std::size_t max_reply_bytes = 8u << 20;
    // Whole-request deadline, from the start to the last byte of the reply,
    // redirects included; a body adds the time it needs at the slowest rate
    // still served.
    std::chrono::milliseconds request_timeout{90'000};
    std::size_t slowest_body_bytes_per_s = 32u << 10;
};

// The deadline of one request whose body has `body_bytes` bytes.
std::chrono::milliseconds request_deadline(const TransportSettings& settings, std::size_t body_bytes);

// Redirects followed in a row before the request fails.
inline constexpr int kMaxRedirects = 10;

// A failed exchange: `description` is the transport's own wording, for the
// one diagnostic line the login writes.
struct TransportError {
    std::string description;
    // The transport's fixed text for the failure, which names no host; empty
    // when `description` is already one of the program's own.
    std::string summary;
};

// One libcurl easy handle. Redirects are followed within the request's
// origin (scheme, host, port); a redirect to another origin is followed by a
// GET only, without its Authorization header, and fails any other request.
// A request with a body follows 307 and 308 only, which keep method and
// body; any other redirect of it fails.
// Consecutive bodiless requests may reuse a connection; a request with a body
// always goes out on a fresh one, so that it is never sent twice.
class HttpClient {
public:
    explicit HttpClient(TransportSettings settings);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    std::expected<HttpResponse, TransportError> perform(const HttpRequest& request);

    const TransportSettings& settings() const { return settings_; }

private:
    struct Handle;
    TransportSettings settings_;
    std::unique_ptr<Handle> handle_;
};

// Header text may not carry control characters: CR/LF would split the header.
bool is_valid_header_value(std::string_view value);

}  // namespace tavrin::api
