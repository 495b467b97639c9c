#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvalen::gui {

// One JSON object file kept in memory. Every single get, set, delete and save
// is serialised; `update` holds the lock across its whole read-modify-write,
// in this process and (by a lock file beside the file) against other
// processes' saves.
class KvStore {
public:
    // Sees every set (value) and delete (none) after it took effect.
    using ChangeListener = std::function<void(const std::string& key, const std::optional<nlohmann::json>& value)>;

    // Loads `file`. A file that is missing, not a regular file, larger than
    // 64 KiB, nested more than 64 levels deep or not a JSON object gives an
    // empty store, which the next save writes over. A file that is there but
    // cannot be read (an I/O error, no access) gives an empty store too, but
    // one that is never written over: see readable().
    explicit KvStore(std::filesystem::path file);

    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    // Writes the whole store, pretty-printed with two-space indentation, to a
    // temporary file next to the target and renames it into place. A store
    // whose written form the loading above would refuse is not written: a
    // save that succeeds always reads back. A store whose file could not be
    // read is not written either: its content would be lost.
    std::expected<void, std::string> save() const;

    // Whether the memory holds what the file holds: a load that failed on a
    // read error is tried again (unless something was set since), and that
    // error is given while it lasts.
    std::expected<void, std::string> readable();

    // Reads the file again under the lock, lets `change` set members of what
    // it holds now, and writes that; members `change` leaves alone keep what
    // another process saved. The memory then holds the record written. A file
    // that cannot be read, or a record that cannot be written, fails and
    // leaves the file and the memory as they were.
    std::expected<void, std::string> update(const std::function<void(nlohmann::json&)>& change);

    // True when a set or delete has not reached the file yet.
    bool has_unsaved_changes() const;
    const std::filesystem::path& file() const { return file_; }
    void set_change_listener(ChangeListener listener);

private:
    std::expected<void, std::string> write_locked(const nlohmann::json& data) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json data_ = nlohmann::json::object();
    // Set while the file is there but its last read failed.
    std::optional<std::string> read_error_;
    mutable bool dirty_ = false;
    ChangeListener listener_;
};

// The store service: stores by path relative to the per-user configuration
// folder of the application, each opened once per process.
class KvStoreService {
public:
    explicit KvStoreService(std::filesystem::path root = {});
    // The folder is known only once the application context names the
    // application; set it before the first open.
    void set_root(std::filesystem::path root);

    // `relative_path` must stay inside the root (no absolute path, no "..").
    std::expected<std::shared_ptr<KvStore>, std::string> open(std::string_view relative_path);
    // Saves every open store with unsaved changes; failures are ignored. A
    // store only read is left alone, so a file it could not parse survives.
    void save_all();
    std::filesystem::path root() const;

private:
    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<KvStore>> stores_;
};

// "$XDG_CONFIG_HOME/<application id>", else "~/.config/<application id>"
// (a relative XDG_CONFIG_HOME is ignored, as the XDG rules ask); an empty path
// when neither is known.
std::filesystem::path config_folder_for(std::string_view application_id);

}  // namespace corvalen::gui
