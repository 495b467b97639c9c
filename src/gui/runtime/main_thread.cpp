#include "gui/runtime/main_thread.hpp"

#include <glib.h>

namespace corvalen::gui {

struct MainThread::Pending {
    MainThread* owner;
    GSource* source = nullptr;
    std::function<void()> run;
    std::function<void()> dropped;
    bool ran = false;
};

MainThread::MainThread(GMainContext* context) : context_(context ? g_main_context_ref(context) : nullptr) {}

MainThread::~MainThread() {
    close();
    if (context_) g_main_context_unref(context_);
}

bool MainThread::is_main_thread() const {
    GMainContext* ctx = context_ ? context_ : g_main_context_default();
    return g_main_context_is_owner(ctx);
}

bool MainThread::post(std::function<void()> run, std::function<void()> dropped) {
    auto* pending = new Pending{this, nullptr, std::move(run), std::move(dropped)};
    std::unique_lock lock(mutex_);
    if (closed_) {
        lock.unlock();
        drop_pending(pending);
        return false;
    }
    // An idle source of our own rather than g_main_context_invoke: that one
    // runs the closure inline on the caller's thread when nobody owns the
    // context (the loop has ended), and its source could not be dropped.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    pending->source = source;
    g_source_set_callback(source, &MainThread::run_pending, pending, &MainThread::drop_pending);
    sources_.insert(source);
    g_source_attach(source, context_);
    lock.unlock();
    g_source_unref(source);  // the context holds it until it runs or is destroyed
    return true;
}

int MainThread::run_pending(void* data) {
    auto* pending = static_cast<Pending*>(data);
    pending->ran = true;
    if (pending->run) pending->run();
    return G_SOURCE_REMOVE;
}

void MainThread::drop_pending(void* data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->source) {
        std::lock_guard lock(pending->owner->mutex_);
        pending->owner->sources_.erase(pending->source);
    }
    if (!pending->ran && pending->dropped) pending->dropped();
    delete pending;
}

void MainThread::close() {
    std::unordered_set<GSource*> sources;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        sources = sources_;
        // Keep each alive while we destroy it outside the lock.
        for (GSource* s : sources) g_source_ref(s);
    }
    for (GSource* s : sources) {
        g_source_destroy(s);  // runs drop_pending for a closure not yet run
        g_source_unref(s);
    }
}

}  // namespace corvalen::gui
