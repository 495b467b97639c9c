#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gui/commands/settings_commands.hpp"
#include "gui/commands/settings_record.hpp"
#include "gui/runtime/app_handle.hpp"
#include "gui/runtime/kv_store.hpp"
#include "gui/runtime/main_thread.hpp"

namespace corvalen::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An identity that the (empty) certificate store does not hold: save_identity
// writes it and erases it again at once, while get_settings reads.
tavrin::CertificateDetail vanished_identity() {
    tavrin::CertificateDetail d;
    d.firstName = "A";
    d.lastName = "B";
    d.serialNumber = "0a1b";
    d.commonName = "Gone";
    d.issuerOrganization = "Org";
    d.issuerCountry = "FR";
    d.issuerName = "Root";
    d.storage = tavrin::StorageType::keychain();
    d.id = "x";
    return d;
}

TEST(SettingsCommands, IdentityCheckAndSaveIdentityDoNotInterleave) {
    char tmpl[] = "/tmp/settings-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const char* old_data = std::getenv("XDG_DATA_HOME");
    const std::string saved_data = old_data ? old_data : "";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    auto stores = std::make_shared<KvStoreService>(root / "config");
    const AppHandle app(stores, std::make_shared<MainThread>());
    const auto cert = vanished_identity();
    // Every single set is logged and slowed down, so two commands running
    // key by key would interleave in the log.
    std::mutex log_mutex;
    std::vector<std::pair<std::thread::id, std::string>> log;
    auto opened = stores->open(std::string(kSettingsStorePath));
    ASSERT_TRUE(opened);
    (*opened)->set_change_listener([&](const std::string& k, const std::optional<nlohmann::json>&) {
        {
            std::lock_guard lock(log_mutex);
            log.emplace_back(std::this_thread::get_id(), k);
        }
        std::this_thread::sleep_for(200us);
    });

    std::atomic<bool> half_identity_seen{false};
    auto cleared = [](const VeduzSettings& s) { return s == without_identity(s); };
    std::thread saver([&] {
        for (int i = 0; i < 40; ++i) {
            auto r = save_identity(app, cert);
            // The reply is read after the save under the same lock, so it is
            // always the erased identity, never a mix.
            if (!r || !r->settings || !cleared(*r->settings)) half_identity_seen = true;
        }
    });
    std::thread checker([&] {
        for (int i = 0; i < 40; ++i) {
            auto r = get_settings(app);
            if (!r || !r->settings || !cleared(*r->settings)) half_identity_seen = true;
        }
    });
    saver.join();
    checker.join();
    EXPECT_FALSE(half_identity_seen);
    (*opened)->set_change_listener({});

    // A command that changes the identity changes all six keys as one run
    // from one thread.
    ASSERT_EQ(log.size() % 6, 0u);
    std::set<std::string> wanted(kIdentityTextKeys.begin(), kIdentityTextKeys.end());
    wanted.insert("myIdStorage");
    std::size_t interleaved = 0;
    for (std::size_t run = 0; run < log.size(); run += 6) {
        std::set<std::string> keys;
        for (std::size_t i = 0; i < 6; ++i) {
            const auto& [thread, k] = log[run + i];
            if (thread != log[run].first) ++interleaved;
            keys.insert(k);
        }
        if (keys != wanted) ++interleaved;
    }
    EXPECT_EQ(interleaved, 0u);

    for (std::string_view k : kIdentityTextKeys) EXPECT_EQ((*opened)->get(std::string(k)), nlohmann::json()) << k;
    EXPECT_EQ((*opened)->get("myIdStorage"), nlohmann::json({{"type", "unknown"}}));

    if (old_data) {
        setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace corvalen::gui
