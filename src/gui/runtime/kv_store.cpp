#include "gui/runtime/kv_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "util/regular_file.hpp"
#include "util/secret_json.hpp"
#include "util/stale_temporaries.hpp"
#include "util/unique_fd.hpp"

namespace corvalen::gui {

namespace fs = std::filesystem;

namespace {

// Settings are a few hundred bytes and two levels deep: anything far beyond
// that is not a store of ours, and its size or depth must not cost memory
// or stack (writing or copying a deep value back recurses once per level).
constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr std::size_t kMaxNesting = 64;

// Read as the general parser read the files earlier versions wrote: its
// numbers, a byte-order mark skipped.
constexpr tavrin::JsonLexerOptions kSettingsJson{
    .byte_order_mark = true, .max_depth = kMaxNesting, .numbers = tavrin::JsonNumbers::General};

std::optional<nlohmann::json> read_object(std::string_view text) {
    auto parsed = tavrin::parse_json_tree(text, kSettingsJson);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::string errno_text(const char* what, const fs::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// The file's text; none when no file of ours is there (missing, a folder,
// pipe or device, larger than kMaxFileBytes), which reads as an empty store;
// an error when a file is there but cannot be read, which must never.
std::expected<std::optional<std::string>, std::string> read_small_file(const fs::path& file) {
    auto opened = tavrin::open_regular_file(file);
    if (!opened) {
        const std::error_code& ec = opened.error();
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
            ec == std::errc::is_a_directory || ec == std::errc::invalid_argument)
            return std::nullopt;
        return std::unexpected("cannot read " + file.string() + ": " + ec.message());
    }
    const tavrin::UniqueFd fd = std::move(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text("cannot read", file, errno));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
    // The size may change under us: read at most one byte past the limit.
    std::string text(kMaxFileBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text("cannot read", file, errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxFileBytes) return std::nullopt;
    text.resize(got);
    return text;
}

// The file's object, an empty one where no object of ours is there, or the
// read error.
std::expected<nlohmann::json, std::string> load_object(const fs::path& file) {
    auto text = read_small_file(file);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return nlohmann::json::object();
    return read_object(**text).value_or(nlohmann::json::object());
}

// An exclusive lock on a file beside `file`, held by every save, so that a
// read-modify-write of another process never falls between our read and our
// write. A file system without locks (ENOLCK) is written unlocked.
std::expected<tavrin::UniqueFd, std::string> lock_beside(const fs::path& file) {
    fs::path name = file;
    name += ".lock";
    tavrin::UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(errno_text("cannot create", name, errno));
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != ENOLCK) return std::unexpected(errno_text("cannot lock", name, errno));
    return fd;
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

std::expected<void, std::string> write_all(int fd, const std::string& text, const fs::path& path) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text("cannot write", path, errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

KvStore::KvStore(fs::path file) : file_(std::move(file)) {
    auto loaded = load_object(file_);
    if (loaded)
        data_ = std::move(*loaded);
    else
        read_error_ = std::move(loaded.error());
}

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

bool KvStore::has_unsaved_changes() const {
    std::lock_guard lock(mutex_);
    return dirty_;
}

void KvStore::set_change_listener(ChangeListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

std::expected<void, std::string> KvStore::readable() {
    std::lock_guard lock(mutex_);
    if (!read_error_) return {};
    if (dirty_) return std::unexpected(*read_error_);
    auto loaded = load_object(file_);
    if (!loaded) {
        read_error_ = std::move(loaded.error());
        return std::unexpected(*read_error_);
    }
    data_ = std::move(*loaded);
    read_error_.reset();
    return {};
}

std::expected<void, std::string> KvStore::save() const {
    std::lock_guard lock(mutex_);
    if (read_error_) return std::unexpected(*read_error_);
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + file_.parent_path().string() + ": " + ec.message());
    auto held = lock_beside(file_);
    if (!held) return std::unexpected(std::move(held.error()));
    auto written = write_locked(data_);
    if (written) dirty_ = false;
    return written;
}

std::expected<void, std::string> KvStore::update(const std::function<void(nlohmann::json&)>& change) {
    std::vector<std::pair<std::string, std::optional<nlohmann::json>>> changes;
    ChangeListener listener;
    {
        std::lock_guard lock(mutex_);
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        if (ec) return std::unexpected("cannot create " + file_.parent_path().string() + ": " + ec.message());
        auto held = lock_beside(file_);
        if (!held) return std::unexpected(std::move(held.error()));
        auto fresh = load_object(file_);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        nlohmann::json before = *fresh;
        change(*fresh);
        if (auto written = write_locked(*fresh); !written) return written;
        listener = listener_;
        if (listener) {
            for (const auto& [k, v] : fresh->items())
                if (!before.contains(k) || before[k] != v) changes.emplace_back(k, v);
            for (const auto& [k, v] : before.items())
                if (!fresh->contains(k)) changes.emplace_back(k, std::nullopt);
        }
        data_ = std::move(*fresh);
        read_error_.reset();
        dirty_ = false;
    }
    for (const auto& [k, v] : changes) listener(k, v);
    return {};
}

// Called with mutex_ and the file lock held, the folder made.
std::expected<void, std::string> KvStore::write_locked(const nlohmann::json& data) const {
    std::string text;
    try {
        text = data.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("cannot write store: ") + e.what());
    }
    if (text.size() > kMaxFileBytes || !read_object(text))
        return std::unexpected("cannot write " + file_.string() +
                               ": it would be larger or deeper than it is read back");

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
    if (fd < 0) return std::unexpected(errno_text("cannot create", tmp, errno));
    tavrin::hold_temporary(fd);
    auto written = write_all(fd, text, tmp);
    if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text("cannot flush", tmp, errno));
    if (written && ::rename(tmp.c_str(), file_.c_str()) != 0)
        written = std::unexpected(errno_text("cannot replace", file_, errno));
    // Open (and so locked) until renamed, so another process's save never
    // takes it for a leftover; the text was flushed, a late close loses nothing.
    ::close(fd);
    if (!written) ::unlink(tmp.c_str());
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
