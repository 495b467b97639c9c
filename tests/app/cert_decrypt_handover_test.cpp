/*
 * Runs the two certificate decrypt commands against a MainThread whose loop is closed, and then
 * against one whose loop is running, and checks the result each gives. The fixture chains a
 * temporary folder, a document, a GMainContext, the MainThread over it and the AppHandle that the
 * commands take. A command returns its result directly, so the calling thread cannot turn the loop
 * meanwhile; the second test gives the loop a thread of its own.
 */
#include <glib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "gui/commands/decrypt_commands.hpp"
#include "gui/runtime/app_handle.hpp"
#include "gui/runtime/kv_store.hpp"
#include "gui/runtime/main_thread.hpp"

using namespace corvalen::gui;
namespace fs = std::filesystem;

namespace {

// A certificate-mode document whose wrapped key no identity opens.
constexpr const char* kDocument = R"({
  "cipherAlgo": "AES-GCM_AAD_256",
  "content": "",
  "encryptionMode": "CERTIFICATE",
  "fileName": "out.txt",
  "kewc": {"me": null, "recipient": "AAAA"},
  "keyNonce": "AAAAAAAAAAAAAAAA",
  "keyTag": "AAAAAAAAAAAAAAAAAAAAAA==",
  "streamingMode": false,
  "version": "1.0"
})";

class HandOver : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "handover_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // An empty certificate store of this test's own.
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        std::ofstream(dir_ / "doc.cry") << kDocument;
        context_ = g_main_context_new();
        main_ = std::make_shared<MainThread>(context_);
        app_ = std::make_unique<AppHandle>(std::make_shared<KvStoreService>(dir_ / "config"), main_);
    }
    void TearDown() override {
        // Undone in reverse order of making: the AppHandle shares the MainThread, which was built
        // on the context, so the context goes last.
        app_.reset();
        main_.reset();
        g_main_context_unref(context_);
        fs::remove_all(dir_);
    }

    DecryptResult named() {
        auto r = decrypt_file_with_certificate(*app_, (dir_ / "doc.cry").string(), "0a1b", "Alice", std::nullopt,
                                               std::nullopt);
        EXPECT_TRUE(r.has_value());
        // Falls back to an empty result, so a command that returned an error fails the expectation
        // above without an invalid access here.
        return r.value_or(DecryptResult{});
    }
    DecryptResult any() {
        auto r = decrypt_file_with_any_certificate(*app_, (dir_ / "doc.cry").string(), std::nullopt, std::nullopt);
        EXPECT_TRUE(r.has_value());
        return r.value_or(DecryptResult{});
    }

    fs::path dir_;
    GMainContext* context_ = nullptr;
    std::shared_ptr<MainThread> main_;
    std::unique_ptr<AppHandle> app_;
};

TEST_F(HandOver, ClosedLoopAnswersAtOnce) {
    // Closed before either call, so both commands must return with an error instead of waiting for
    // a loop that will not answer.
    main_->close();
    for (const DecryptResult& r : {named(), any()}) {
        EXPECT_FALSE(r.success);
        // The name stands only in the document, so it was read before the hand-over failed.
        EXPECT_EQ(r.fileName, "out.txt");
        EXPECT_EQ(r.errorKey, "certificateDecryptionFailed");
        EXPECT_EQ(r.errorMessage, "Main thread communication error");
    }
    EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
}

TEST_F(HandOver, StoreWorkRunsOnTheLoop) {
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    std::thread loop_thread([&] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context_);
    });
    DecryptResult a = named();
    DecryptResult b = any();
    // Passed through the context so that the quit runs on the loop's thread. It comes after both
    // calls, whose store work needs the loop, and before the join, which would otherwise wait
    // forever.
    g_main_context_invoke(
        context_,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    loop_thread.join();
    g_main_loop_unref(loop);

    // The two commands fail differently on the empty store: one misses the certificate it was
    // asked for, the other finds no identity to try.
    EXPECT_EQ(a.errorKey, "TAVRIN_ERROR_CERTIFICATE_NOT_FOUND");
    EXPECT_EQ(a.errorMessage, "Certificate not found");
    EXPECT_EQ(b.errorKey, "noIdentityFound");
    EXPECT_EQ(b.errorMessage, "No identity certificates found");
    EXPECT_EQ(b.fileName, "out.txt");
}

}  // namespace
