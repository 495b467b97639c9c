#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>

namespace corvalen::gui {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Runs `task` on the default main context: at once when called on the thread
// running it, else queued. Safe from any thread. Once the main loop has ended
// a queued task never runs and is never released: what it holds (the engine's
// objects among them) may be touched on the main thread only, and the process
// is about to end. Not g_main_context_invoke_full: with no owner it runs the
// task at once on the calling thread.
inline void run_on_main_loop(std::function<void()> task) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        task();
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace corvalen::gui
