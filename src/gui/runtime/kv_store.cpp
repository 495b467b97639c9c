#include "gui/runtime/kv_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "util/regular_file.hpp"
#include "util/stale_temporaries.hpp"
#include "util/unique_fd.hpp"

namespace corvalen::gui {

namespace fs = std::filesystem;

namespace {

// Settings are a few hundred bytes and two levels deep: anything far beyond
// that is not a store of ours, and its size or depth must not cost memory
// or stack (writing or copying a deep value back recurses once per level).
constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr int kMaxNesting = 64;

// Whether brackets outside strings nest deeper than `limit`.
bool nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// The file's text when it is a regular file of at most kMaxFileBytes; a pipe
// or device in its place is refused at once.
std::optional<std::string> read_small_file(const fs::path& file) {
    auto opened = tavrin::open_regular_file(file);
    if (!opened) return std::nullopt;
    const tavrin::UniqueFd fd = std::move(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
    // The size may change under us: read at most one byte past the limit.
    std::string text(kMaxFileBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxFileBytes) return std::nullopt;
    text.resize(got);
    return text;
}

nlohmann::json load_object(const fs::path& file) {
    auto text = read_small_file(file);
    if (!text || nests_deeper_than(*text, kMaxNesting)) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

// "<file>.tmp-<pid>-<number>", as save() names its temporaries.
bool is_temporary_of(std::string_view name, std::string_view file) {
    if (!name.starts_with(file) || !name.substr(file.size()).starts_with(".tmp-")) return false;
    std::string_view rest = name.substr(file.size() + 5);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
    auto digits = [](std::string_view t) { return t.find_first_not_of("0123456789") == std::string_view::npos; };
    return digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

std::string errno_text(const char* what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

std::expected<void, std::string> write_all(int fd, const std::string& text, const fs::path& path) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text("cannot write", path));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

KvStore::KvStore(fs::path file) : file_(std::move(file)), data_(load_object(file_)) {}

std::optional<nlohmann::json> KvStore::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return *it;
}

void KvStore::set(const std::string& key, nlohmann::json value) {
    ChangeListener listener;
    std::optional<nlohmann::json> notice;
    {
        std::lock_guard lock(mutex_);
        data_[key] = value;
        dirty_ = true;
        listener = listener_;
        if (listener) notice = std::move(value);
    }
    if (listener) listener(key, notice);
}

void KvStore::remove(const std::string& key) {
    ChangeListener listener;
    {
        std::lock_guard lock(mutex_);
        if (data_.erase(key) > 0) dirty_ = true;
        listener = listener_;
    }
    if (listener) listener(key, std::nullopt);
}

nlohmann::json KvStore::contents() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void KvStore::put_back(const nlohmann::json& contents) {
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [k, v] : data_.items())
            if (!contents.contains(k)) gone.push_back(k);
    }
    for (const auto& k : gone) remove(k);
    for (const auto& [k, v] : contents.items())
        if (get(k) != v) set(k, v);
}

bool KvStore::has_unsaved_changes() const {
    std::lock_guard lock(mutex_);
    return dirty_;
}

void KvStore::set_change_listener(ChangeListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

std::expected<void, std::string> KvStore::save() const {
    std::lock_guard lock(mutex_);
    std::string text;
    try {
        text = data_.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("cannot write store: ") + e.what());
    }
    if (text.size() > kMaxFileBytes || nests_deeper_than(text, kMaxNesting))
        return std::unexpected("cannot write " + file_.string() +
                               ": it would be larger or deeper than it is read back");
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + file_.parent_path().string() + ": " + ec.message());

    // What a save killed before its rename left goes first.
    const std::string own = file_.filename().string();
    tavrin::remove_stale_temporaries(file_.parent_path(),
                                     [&](std::string_view name) { return is_temporary_of(name, own); });
    // A unique name next to the target, so rename is atomic and two processes
    // never share a temporary file.
    std::random_device rd;
    fs::path tmp = file_;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_text("cannot create", tmp));
    tavrin::hold_temporary(fd);
    auto written = write_all(fd, text, tmp);
    if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text("cannot flush", tmp));
    if (written && ::rename(tmp.c_str(), file_.c_str()) != 0)
        written = std::unexpected(errno_text("cannot replace", file_));
    // Open (and so locked) until renamed, so another process's save never
    // takes it for a leftover; the text was flushed, a late close loses nothing.
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
    } else {
        dirty_ = false;
    }
    return written;
}

KvStoreService::KvStoreService(fs::path root) : root_(std::move(root)) {}

fs::path KvStoreService::root() const {
    std::lock_guard lock(mutex_);
    return root_;
}

void KvStoreService::set_root(fs::path root) {
    std::lock_guard lock(mutex_);
    root_ = std::move(root);
}

std::expected<std::shared_ptr<KvStore>, std::string> KvStoreService::open(std::string_view relative_path) {
    fs::path rel(relative_path);
    if (rel.empty() || rel.is_absolute() || !rel.has_filename())
        return std::unexpected("invalid store path " + std::string(relative_path));
    for (const auto& part : rel)
        if (part == "..") return std::unexpected("invalid store path " + std::string(relative_path));
    std::string key = rel.lexically_normal().string();
    std::lock_guard lock(mutex_);
    if (root_.empty()) return std::unexpected(std::string("no configuration folder"));
    auto it = stores_.find(key);
    if (it != stores_.end()) return it->second;
    auto store = std::make_shared<KvStore>(root_ / rel.lexically_normal());
    stores_.emplace(key, store);
    return store;
}

void KvStoreService::save_all() {
    std::map<std::string, std::shared_ptr<KvStore>> stores;
    {
        std::lock_guard lock(mutex_);
        stores = stores_;
    }
    for (auto& [name, store] : stores)
        if (store->has_unsaved_changes()) (void)store->save();
}

fs::path config_folder_for(std::string_view application_id) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / application_id;
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".config" / application_id;
    return {};
}

}  // namespace corvalen::gui
