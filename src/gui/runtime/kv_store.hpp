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
// is serialised; no lock spans a caller's sequence of steps.
class KvStore {
public:
    // Sees every set (value) and delete (none) after it took effect.
    using ChangeListener = std::function<void(const std::string& key, const std::optional<nlohmann::json>& value)>;

    // Loads `file`; a file that is missing, unreadable, not a regular file,
    // larger than 64 KiB, nested more than 64 levels deep or not a JSON
    // object gives an empty store, which the next save writes over it.
    explicit KvStore(std::filesystem::path file);

    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    // Writes the whole store, pretty-printed with two-space indentation, to a
    // temporary file next to the target and renames it into place. A store
    // whose written form the loading above would refuse is not written: a
    // save that succeeds always reads back.
    std::expected<void, std::string> save() const;

    // The whole object as it is now, and the same put back key by key (the
    // listener sees each change), for changes that are not to be kept.
    nlohmann::json contents() const;
    void put_back(const nlohmann::json& contents);

    // True when a set or delete has not reached the file yet.
    bool has_unsaved_changes() const;
    const std::filesystem::path& file() const { return file_; }
    void set_change_listener(ChangeListener listener);

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json data_ = nlohmann::json::object();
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
