#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvalen::gui {

class KeptJobs;
class SessionProfile;
class KvStore;
class KvStoreService;
class MainThread;

// The running application as a command body sees it: the key-value stores and
// the hand-over of work to the main thread. Cheap to copy; shared by all calls.
class AppHandle {
public:
    AppHandle(std::shared_ptr<KvStoreService> stores, std::shared_ptr<MainThread> main);

    // The store kept in memory for `relative_path` ("settings.json"); the first
    // open in the process loads the file, later opens return the same store.
    std::expected<std::shared_ptr<KvStore>, std::string> store(std::string_view relative_path) const;

    KvStoreService& stores() const { return *stores_; }
    MainThread& main_thread() const { return *main_; }
    // Answers to file jobs whose page is gone, until a page takes them.
    const std::shared_ptr<KeptJobs>& kept_jobs() const { return kept_; }
    // The account signed in during this run, in memory only.
    SessionProfile& session() const { return *session_; }

private:
    std::shared_ptr<KvStoreService> stores_;
    std::shared_ptr<MainThread> main_;
    std::shared_ptr<SessionProfile> session_;
    std::shared_ptr<KeptJobs> kept_;
};

}  // namespace corvalen::gui
