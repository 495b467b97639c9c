#include "api/http.hpp"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "util/secure_buffer.hpp"
#include "util/sigpipe_block.hpp"

namespace tavrin::api {
namespace {

struct CurlFree {
    void operator()(CURL* c) const {
        // Closing a connection may still write to a socket the peer has shut.
        SigpipeBlock block;
        curl_easy_cleanup(c);
        block.consume_own_signal();
    }
};
// Header lines carry the session token; libcurl frees them through
// wiping_free, as it does every block of its own.
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

std::once_flag g_init_once;

// What one exchange collects through the callbacks.
struct Exchange {
    std::string body;
    std::size_t max_body = 0;
    bool over_cap = false;
    bool headers_done = false;  // the header block of a final (non-1xx) reply ended
    long block_status = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    if (ex->body.size() + n > ex->max_body) {
        ex->over_cap = true;
        return 0;  // aborts the transfer
    }
    // Grown by hand so that no freed block keeps a part of the reply (it may
    // hold the session token).
    if (ex->body.capacity() - ex->body.size() < n) {
        std::string grown;
        grown.reserve(std::min(std::max(ex->body.capacity() * 2, ex->body.size() + n), ex->max_body));
        grown.append(ex->body);
        tavrin::secure_wipe(ex->body);
        ex->body = std::move(grown);
    }
    ex->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        ex->headers_done = false;
        auto sp = line.find(' ');
        ex->block_status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        // A redirect's body is discarded by curl, not by us.
        tavrin::secure_wipe(ex->body);
        ex->over_cap = false;
    } else if (line == "\r\n" || line == "\n") {
        if (ex->block_status >= 200) ex->headers_done = true;
    }
    return n;
}

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Scheme, host and port of an absolute URL, lowercase, the port explicit.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
    std::unique_ptr<CURLU, UrlFree> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

bool is_header(const HttpHeader& h, std::string_view name) {
    return std::ranges::equal(h.name, name,
                              [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

bool is_followed_redirect(long status) { return status >= 300 && status < 400 && status != 304; }

}  // namespace

std::chrono::milliseconds request_deadline(const TransportSettings& settings, std::size_t body_bytes) {
    std::chrono::milliseconds extra{0};
    if (settings.slowest_body_bytes_per_s > 0) {
        extra = std::chrono::milliseconds(body_bytes / settings.slowest_body_bytes_per_s * 1000 +
                                          body_bytes % settings.slowest_body_bytes_per_s * 1000 /
                                              settings.slowest_body_bytes_per_s);
    }
    return settings.request_timeout + extra;
}

namespace {

// libcurl's own buffers hold whole requests (the Authorization header, a
// password in a body) and are freed without being cleared: every block it
// gives back is wiped first.
void wiping_free(void* p) {
    if (!p) return;
    OPENSSL_cleanse(p, malloc_usable_size(p));
    std::free(p);
}

void* wiping_realloc(void* p, std::size_t size) {
    if (!p) return std::malloc(size);
    void* grown = std::malloc(size ? size : 1);
    if (!grown) return nullptr;
    std::memcpy(grown, p, std::min(size, malloc_usable_size(p)));
    wiping_free(p);
    return grown;
}

void* plain_malloc(std::size_t size) { return std::malloc(size); }
void* plain_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

char* plain_strdup(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

void init_http() {
    std::call_once(g_init_once, [] {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, &plain_malloc, &wiping_free, &wiping_realloc, &plain_strdup,
                             &plain_calloc);
    });
}

bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

HttpResponse::~HttpResponse() { tavrin::secure_wipe(body); }

struct HttpClient::Handle {
    CurlPtr curl;
    char error[CURL_ERROR_SIZE] = {};
};

HttpClient::HttpClient(TransportSettings settings) : settings_(std::move(settings)), handle_(new Handle) {
    init_http();
    handle_->curl.reset(curl_easy_init());
    CURL* c = handle_->curl.get();
    if (!c) return;  // perform() reports it as a transport failure
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, handle_->error);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CAINFO, settings_.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    // Redirects are followed in perform(), which judges each target.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, settings_.stall_timeout_s);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

std::expected<HttpResponse, TransportError> HttpClient::perform(const HttpRequest& request) {
    CURL* c = handle_ ? handle_->curl.get() : nullptr;
    if (!c) return std::unexpected(TransportError{"HTTP client could not be created"});

    for (const auto& h : request.headers) {
        if (!is_valid_header_value(h.value) || !is_valid_header_value(h.name) || h.name.empty() ||
            h.name.find(':') != std::string::npos) {
            return std::unexpected(TransportError{"invalid header value"});
        }
    }
    const auto first_origin = origin_of(request.url);
    if (!first_origin) return std::unexpected(TransportError{"invalid URL"});

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + request_deadline(settings_, request.body.size());
    std::string url = request.url;
    const bool with_body = request.method == HttpMethod::Post;
    bool same_origin = true;

    for (int redirects = 0;; ++redirects) {
        SlistPtr headers;
        auto add_header = [&](const char* line) -> bool {
            curl_slist* next = curl_slist_append(headers.get(), line);
            if (!next) return false;
            (void)headers.release();
            headers.reset(next);
            return true;
        };
        for (const auto& h : request.headers) {
            // The token is for the service's own origin only.
            if (!same_origin && is_header(h, "Authorization")) continue;
            if (!with_body && is_header(h, "Content-Type")) continue;
            // One allocation, wiped after libcurl has taken its own copy.
            std::string line;
            line.reserve(h.name.size() + 2 + h.value.size());
            line.append(h.name).append(": ").append(h.value);
            const bool added = add_header(line.c_str());
            tavrin::secure_wipe(line);
            if (!added) return std::unexpected(TransportError{"out of memory"});
        }
        // No "Expect: 100-continue" round trip before large bodies.
        if (!add_header("Expect:")) return std::unexpected(TransportError{"out of memory"});

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(TransportError{"request deadline passed"});

        Exchange ex;
        ex.max_body = settings_.max_reply_bytes;
        handle_->error[0] = '\0';
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        // libcurl sends a request again when a reused connection turns out
        // closed; a body must never reach the service twice, so it goes out
        // on a connection of its own.
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, with_body ? 1L : 0L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, with_body ? 1L : 0L);
        if (with_body) {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            // Never null: curl would then read the body from stdin.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
        } else {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }

        CURLcode rc = CURLE_OK;
        {
            // With CURLOPT_NOSIGNAL a peer that closes early must not kill us;
            // the signal is held for this call only.
            SigpipeBlock block;
            rc = curl_easy_perform(c);
            block.consume_own_signal();
        }
        // The handle must not keep pointers into this call's buffers.
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);

        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        if (rc == CURLE_OK && is_followed_redirect(status)) curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);

        if (location) {
            tavrin::secure_wipe(ex.body);
            if (redirects == kMaxRedirects) return std::unexpected(TransportError{"too many redirects"});
            std::string next(location);
            auto next_origin = origin_of(next);
            if (!next_origin) return std::unexpected(TransportError{"invalid redirect target"});
            same_origin = *next_origin == *first_origin;
            // Only a bodiless request may leave the service's origin: a body
            // holds passwords and files.
            if (!same_origin && with_body) {
                return std::unexpected(TransportError{"redirect to another origin refused"});
            }
            // These would send the request again as a GET without its body,
            // and that GET's answer is no answer to what was asked.
            if (with_body && status != 307 && status != 308) {
                return std::unexpected(TransportError{"redirect that drops the request body refused"});
            }
            url = std::move(next);
            continue;
        }

        // Past the whole-request deadline nothing of the reply counts, not
        // even its status (libcurl may end a millisecond early).
        if (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() + std::chrono::milliseconds(50) >= deadline) {
            tavrin::secure_wipe(ex.body);
            return std::unexpected(TransportError{"request deadline passed"});
        }
        HttpResponse response;
        response.status = status;
        if (rc == CURLE_OK) {
            response.body = std::move(ex.body);
            return response;
        }
        // The reply's status and headers arrived, only its body did not. A
        // redirect that could not be followed is no reply.
        if (ex.headers_done && status >= 200 && (status < 300 || status >= 400)) {
            tavrin::secure_wipe(ex.body);
            response.body_complete = false;
            return response;
        }
        tavrin::secure_wipe(ex.body);
        std::string description = handle_->error[0] ? handle_->error : curl_easy_strerror(rc);
        return std::unexpected(TransportError{std::move(description), curl_easy_strerror(rc)});
    }
}

}  // namespace tavrin::api
