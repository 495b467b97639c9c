#pragma once
// GoogleTest side of the local test service (fake_service.py): starts it in
// a fresh folder on a free port, writes its script and reads its request log.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "util/base64.hpp"

// POSIX leaves this declaration to the program. The child is spawned with it, so it inherits the
// environment after the proxy changes.
extern char** environ;

namespace corvalen_test {

// curl honours the proxy variables; a test must reach 127.0.0.1 directly.
inline void neutralise_proxies() {
    // Changes the environment of the whole process, and nothing here restores it.
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(v);
    }
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
}

// A JWT-shaped token whose payload is `payload` (base64url, no padding) and
// whose signature is junk: the client never checks it.
inline std::string make_jwt(const std::string& payload) {
    auto url = [](std::string_view text) {
        std::string s = tavrin::base64_encode(text);
        while (!s.empty() && s.back() == '=') s.pop_back();
        // Maps the two characters in which base64url differs from plain base64, after the padding
        // has been stripped.
        for (auto& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
        return s;
    };
    return url(R"({"alg":"HS256","typ":"JWT"})") + "." + url(payload) + ".c2lnbmF0dXJl";
}

// The number goes in unquoted: 1700000000 gives the payload {"sub":"t","exp":1700000000}.
inline std::string jwt_expiring_at(long long exp) {
    return make_jwt(R"({"sub":"t","exp":)" + std::to_string(exp) + "}");
}

class FakeService {
public:
    FakeService() {
        neutralise_proxies();
        std::string tmpl = (std::filesystem::temp_directory_path() / "fake-service-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so tmpl must be writable and holds the real folder
        // name only after this call.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        std::string script = std::string(TEST_SOURCE_DIR) + "/service/fake_service.py";
        // A named string, because argv keeps a bare pointer into it until the spawn.
        std::string dir = dir_.string();
        const char* argv[] = {"/usr/bin/python3", script.c_str(), "--dir", dir.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output is discarded; standard error stays inherited, so the child's error
        // messages still show in the test output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start the test service");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(dir_ / "port");
            // While the file is missing or empty the read fails and the loop goes on to check the
            // child.
            if (in >> port_ && port_ > 0) return;
            int status = 0;
            // WNOHANG makes this return 0 while the child runs. Getting pid_ back means it has
            // ended and been reaped, so waiting for the full deadline would be pointless.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the test service exited at start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("the test service did not start");
    }

    ~FakeService() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Blocks until the child has ended, so it can no longer write into the folder removed
            // below.
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(dir_, ec);
    }

    // A copy would signal the same process and delete the same folder a second time.
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::string ca_file() const { return (dir_ / "ca.pem").string(); }
    std::string other_ca_file() const { return (dir_ / "other-ca.pem").string(); }
    // The auth base under a host name that reaches the service ("127.0.0.1" or "localhost").
    std::string auth_base(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port_) + "/auth/api";
    }

    // An endpoint for clients of this service, with short time-outs.
    tavrin::api::ServiceEndpoint endpoint(const std::string& host = "127.0.0.1") const {
        tavrin::api::ServiceEndpoint e;
        e.auth_base = auth_base(host);
        e.transport.ca_file = ca_file();
        e.transport.connect_timeout_s = 5;
        e.transport.stall_timeout_s = 5;
        return e;
    }

    // Replaces the rules and settings (written atomically; read on every request).
    void set_script(const nlohmann::json& script) const {
        auto tmp = dir_ / "script.json.tmp";
        {
            // The inner scope closes and flushes the stream before the rename, so the final name
            // never refers to a half-written script.
            std::ofstream out(tmp);
            out << script.dump();
        }
        std::filesystem::rename(tmp, dir_ / "script.json");
    }

    // Rereads the whole log on each call, in file order. A log that does not exist yet gives an
    // empty vector; a malformed line makes parse throw.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_ / "requests.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        }
        return out;
    }

    void clear_requests() const { std::ofstream(dir_ / "requests.jsonl", std::ios::trunc); }

    // The raw request body of a logged request.
    static std::string body_of(const nlohmann::json& request) {
        std::string b64 = request.at("body_b64").get<std::string>();
        std::string out;
        // bits is the count of unread bits less 8, so a byte is ready once it reaches 0. For
        // "TWE=": T (19) gives -2; W (22) makes val 1238 and bits 4, and 1238 >> 4 is 77, 'M'; E
        // (4) leaves bits at 2 and yields 97, 'a'; '=' ends the loop.
        int val = 0, bits = -8;
        for (unsigned char c : b64) {
            const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            const char* p = std::strchr(alphabet, c);
            if (c == '=' || !p) break;
            val = (val << 6) | static_cast<int>(p - alphabet);
            bits += 6;
            if (bits >= 0) {
                out += static_cast<char>((val >> bits) & 0xff);
                bits -= 8;
            }
        }
        return out;
    }

    // Values of a header, compared without regard to case of the name.
    static std::vector<std::string> header_values(const nlohmann::json& request, std::string name) {
        std::vector<std::string> out;
        auto lower = [](std::string s) {
            for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        name = lower(name);
        for (const auto& h : request.at("headers")) {
            if (lower(h[0].get<std::string>()) == name) out.push_back(h[1].get<std::string>());
        }
        return out;
    }

    // Header names in the order received.
    static std::vector<std::string> header_names(const nlohmann::json& request) {
        std::vector<std::string> out;
        for (const auto& h : request.at("headers")) out.push_back(h[0].get<std::string>());
        return out;
    }

private:
    std::filesystem::path dir_;
    // Above 0 only while there is a child to stop and reap.
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace corvalen_test
