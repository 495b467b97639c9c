/*
 * Builds the state that copies of an AppHandle share and opens stores through the store service.
 * session_ has to be initialised before kept_, whose callback copies that pointer and so keeps the
 * profile alive as long as the jobs.
 */
#include "gui/runtime/app_handle.hpp"

#include "gui/runtime/kept_jobs.hpp"
#include "gui/runtime/kv_store.hpp"
#include "gui/runtime/main_thread.hpp"
#include "gui/runtime/session_profile.hpp"

namespace corvalen::gui {

AppHandle::AppHandle(std::shared_ptr<KvStoreService> stores, std::shared_ptr<MainThread> main)
    : stores_(std::move(stores)),
      main_(std::move(main)),
      session_(std::make_shared<SessionProfile>()),
      // A job belongs to the account signed in when it started.
      kept_(std::make_shared<KeptJobs>([session = session_] { return session->username(); })) {}

std::expected<std::shared_ptr<KvStore>, std::string> AppHandle::store(std::string_view relative_path) const {
    return stores_->open(relative_path);
}

}  // namespace corvalen::gui
