#include "platform/credential_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace tavrin::credential_store {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// The end of the budget of the innermost TimeBudget on this thread.
thread_local std::optional<Clock::time_point> t_deadline;

// Entries are looked up by these two attributes only, so any program that
// follows the freedesktop conventions (secret-tool) can find them.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.corvalen.Credential",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &s;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;
struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

TavrinError out_of_time() { return TavrinError(ErrorKind::KeyringTimeout); }

// A failure of the bus or of the service's name is no keyring at all; a
// cancelled step was cancelled at its time limit.
TavrinError store_error(GError* raw) {
    ErrorPtr e(raw);
    if (!e) return io_error_text("credential store: unavailable");
    if (g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        return out_of_time();
    if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR) return TavrinError(ErrorKind::KeyringUnavailable);
    if (g_error_matches(e.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return TavrinError(ErrorKind::KeyringLocked);
    return io_error_text(std::string("credential store: ") + e->message);
}

void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// A thread on a stack of its own that is unmapped once the thread has been
// joined: a new thread starts with its creator's vector registers, which may
// still hold pieces of a token or password a string function had just
// copied, and the secrets a call reads pass through its stack. On a stack
// from glibc's cache of ended threads they would stay.
class PrivateStackThread {
public:
    explicit PrivateStackThread(std::function<void()> body) : body_(std::move(body)) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* area =
            mmap(nullptr, kStackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (area == MAP_FAILED) return;
        area_ = area;
        area_bytes_ = kStackBytes + page;
        // A guard page below the stack, as glibc gives its own stacks.
        if (mprotect(area_, page, PROT_NONE) != 0) return;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return;
        const bool ready = pthread_attr_setstack(&attr, static_cast<char*>(area_) + page, kStackBytes) == 0;
        started_ = ready && pthread_create(&thread_, &attr, &PrivateStackThread::run, this) == 0;
        pthread_attr_destroy(&attr);
    }

    PrivateStackThread(const PrivateStackThread&) = delete;
    PrivateStackThread& operator=(const PrivateStackThread&) = delete;

    ~PrivateStackThread() {
        if (started_) pthread_join(thread_, nullptr);
        if (area_) munmap(area_, area_bytes_);
    }

    bool started() const { return started_; }
    bool finished() const { return finished_.load(); }

private:
    // libsecret, GDBus and GLib's signal handlers run on this stack.
    static constexpr std::size_t kStackBytes = 512 * 1024;

    static void* run(void* self) {
        auto* me = static_cast<PrivateStackThread*>(self);
        me->body_();
        me->body_ = nullptr;
        me->finished_.store(true);
        return nullptr;
    }

    std::function<void()> body_;
    void* area_ = nullptr;
    std::size_t area_bytes_ = 0;
    pthread_t thread_{};
    bool started_ = false;
    std::atomic<bool> finished_{false};
};

// Threads whose caller stopped waiting: joined once they have ended.
std::mutex g_left_mutex;
std::vector<std::unique_ptr<PrivateStackThread>> g_left;

void leave(std::unique_ptr<PrivateStackThread> thread) {
    std::lock_guard lock(g_left_mutex);
    g_left.push_back(std::move(thread));
}

void join_ended() {
    std::vector<std::unique_ptr<PrivateStackThread>> ended;
    {
        std::lock_guard lock(g_left_mutex);
        auto split = std::stable_partition(g_left.begin(), g_left.end(), [](const auto& t) { return !t->finished(); });
        std::move(split, g_left.end(), std::back_inserter(ended));
        g_left.erase(split, g_left.end());
    }
    // Destroying them joins them; each has returned or is about to.
}

// One call as its thread sees it. The caller cancels `steps` at the time
// limit: every step but an unlock prompt (and the store that may show one)
// uses it, since cancelling a shown prompt dismisses it through the daemon,
// which Debian 12's gnome-keyring-daemon does not survive.
struct Call {
    Clock::time_point deadline;
    std::atomic<bool> abandoned{false};
    ObjectPtr<GCancellable> steps{g_cancellable_new()};

    GCancellable* cancellable() const { return steps.get(); }
    // What is left of the time, for the D-Bus calls made directly.
    int ms_left() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 1, kCallTimeLimit.count()));
    }
};

// The unlock prompt that calls of ours are waiting for, while it is on
// screen: a call that needs one then waits for its end instead of showing a
// second one.
struct PromptRound {
    bool done = false;
    Status outcome;
};
std::mutex g_prompt_mutex;
std::condition_variable g_prompt_cv;
std::shared_ptr<PromptRound> g_prompt;

void wake_prompt_waiters() {
    { std::lock_guard lock(g_prompt_mutex); }
    g_prompt_cv.notify_all();
}

// What a thread hands back; a secret whose caller is gone is wiped.
void wipe_value(std::optional<std::string>& v) {
    if (v) wipe(*v);
}
void wipe_value(std::vector<std::optional<std::string>>& v) {
    for (auto& s : v) wipe_value(s);
}
template <class T>
void wipe_result(Result<T>& r) {
    if constexpr (!std::is_void_v<T>) {
        if (r) wipe_value(*r);
    }
}

template <class T>
struct Handover {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<Result<T>> result;
};

// Runs `op` on a thread of its own and waits for it until the call's time
// limit (the smaller of kCallTimeLimit and this thread's budget). At the
// limit the call fails with KeyringTimeout and its thread is left to end on
// its own; `op` checks Call::abandoned before anything it would do next.
template <class T, class Op>
Result<T> run_bounded(Op op) {
    join_ended();
    auto limit = std::chrono::duration_cast<Clock::duration>(kCallTimeLimit);
    const auto now = Clock::now();
    if (t_deadline) limit = std::min(limit, *t_deadline - now);
    if (limit <= Clock::duration::zero()) return fail(out_of_time());
    auto call = std::make_shared<Call>();
    call->deadline = now + limit;
    auto handover = std::make_shared<Handover<T>>();
    auto thread = std::make_unique<PrivateStackThread>([call, handover, op = std::move(op)]() mutable {
        Result<T> r = op(*call);
        std::lock_guard lock(handover->mutex);
        if (call->abandoned.load()) {
            wipe_result(r);
        } else {
            handover->result.emplace(std::move(r));
        }
        handover->done = true;
        handover->cv.notify_all();
    });
    // A call without its time limit could hold the caller for good.
    if (!thread->started()) return fail(out_of_time());
    std::unique_lock lock(handover->mutex);
    if (!handover->cv.wait_until(lock, call->deadline, [&] { return handover->done; })) {
        call->abandoned.store(true);
        lock.unlock();
        g_cancellable_cancel(call->cancellable());
        wake_prompt_waiters();
        leave(std::move(thread));
        return fail(out_of_time());
    }
    Result<T> r = std::move(*handover->result);
    handover->result.reset();
    lock.unlock();
    thread.reset();  // joins
    return r;
}

// ---- The unlock prompt, over D-Bus directly: libsecret dismisses a shown
// prompt when its call is cancelled, and waits for good when the daemon
// dies while the prompt is shown.

struct PromptWait {
    bool completed = false;
    bool dismissed = false;
    bool gone = false;
};

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer user_data) {
    auto* wait = static_cast<PromptWait*>(user_data);
    gboolean dismissed = TRUE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
        GVariant* result = nullptr;
        g_variant_get(parameters, "(bv)", &dismissed, &result);
        if (result) g_variant_unref(result);
    }
    wait->completed = true;
    wait->dismissed = dismissed;
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer user_data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (!*new_owner) static_cast<PromptWait*>(user_data)->gone = true;
}

gboolean on_tick(gpointer) { return G_SOURCE_CONTINUE; }

Result<std::string> daemon_owner(GDBusConnection* bus, const Call& call) {
    GError* err = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, kBusName, kBusPath, kBusName, "GetNameOwner",
                                                 g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NONE, call.ms_left(), call.cancellable(), &err));
    if (!reply) return fail(store_error(err));
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
}

bool has_owner(GDBusConnection* bus, const std::string& name) {
    VariantPtr reply(g_dbus_connection_call_sync(bus, kBusName, kBusPath, kBusName, "NameHasOwner",
                                                 g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (!reply) return false;
    gboolean has = FALSE;
    g_variant_get(reply.get(), "(b)", &has);
    return has;
}

// Shows the daemon's prompt and waits for its answer, or for the daemon (or
// the bus) to go, with no time limit of its own: the caller has one, and a
// prompt is never cancelled from here.
Status show_prompt(GDBusConnection* bus, const std::string& owner, const std::string& prompt) {
    PromptWait wait;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint completed =
        g_dbus_connection_signal_subscribe(bus, owner.c_str(), kPromptInterface, "Completed", prompt.c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &on_prompt_completed, &wait, nullptr);
    const guint vanished =
        g_dbus_connection_signal_subscribe(bus, kBusName, kBusName, "NameOwnerChanged", kBusPath, owner.c_str(),
                                           G_DBUS_SIGNAL_FLAGS_NONE, &on_owner_changed, &wait, nullptr);
    // Wakes the loop now and then to see whether the bus itself went.
    GSource* tick = g_timeout_source_new_seconds(1);
    g_source_set_callback(tick, &on_tick, nullptr, nullptr);
    g_source_attach(tick, context);

    Status outcome;
    // Subscribed first, so a daemon that goes from here on is seen.
    if (!has_owner(bus, owner)) {
        wait.gone = true;
    } else {
        GError* err = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(bus, owner.c_str(), prompt.c_str(), kPromptInterface, "Prompt",
                                                     g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                     -1, nullptr, &err));
        if (!reply) {
            outcome = fail(store_error(err));
            wait.completed = true;
        }
    }
    while (!wait.completed && !wait.gone && !g_dbus_connection_is_closed(bus)) g_main_context_iteration(context, TRUE);

    g_source_destroy(tick);
    g_source_unref(tick);
    g_dbus_connection_signal_unsubscribe(bus, completed);
    g_dbus_connection_signal_unsubscribe(bus, vanished);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!outcome) return outcome;
    if (!wait.completed) return fail(TavrinError(ErrorKind::KeyringUnavailable));
    if (wait.dismissed) return fail(TavrinError(ErrorKind::KeyringLocked));
    return {};
}

// Service.Unlock on the objects (items or collections), then its prompt,
// all with the one daemon that owns the name now.
Status unlock_with_prompt(const std::vector<std::string>& objects, const Call& call) {
    GError* err = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, call.cancellable(), &err));
    if (!bus) return fail(store_error(err));
    auto owner = daemon_owner(bus.get(), call);
    if (!owner) return fail(owner.error());
    std::vector<const gchar*> paths;
    for (const auto& o : objects) paths.push_back(o.c_str());
    paths.push_back(nullptr);
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), owner->c_str(), kSecretsPath, kServiceInterface, "Unlock",
                                                 g_variant_new("(@ao)", g_variant_new_objv(paths.data(), -1)),
                                                 G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 call.ms_left(), call.cancellable(), &err));
    if (!reply) return fail(store_error(err));
    const gchar* prompt = nullptr;
    GVariant* unlocked = nullptr;
    g_variant_get(reply.get(), "(@ao&o)", &unlocked, &prompt);
    g_variant_unref(unlocked);
    if (std::string_view(prompt) == "/") return {};
    // The daemon made a prompt: from here on it is only ever answered on screen.
    return show_prompt(bus.get(), *owner, prompt);
}

// One unlock for the objects, or the wait for the one already on screen,
// whose outcome is then this call's too.
Status unlock_objects(const std::vector<std::string>& objects, const Call& call) {
    std::shared_ptr<PromptRound> mine;
    {
        std::unique_lock lock(g_prompt_mutex);
        if (g_prompt && !g_prompt->done) {
            auto round = g_prompt;
            g_prompt_cv.wait(lock, [&] { return round->done || call.abandoned.load(); });
            if (!round->done) return fail(out_of_time());
            return round->outcome;
        }
        mine = g_prompt = std::make_shared<PromptRound>();
    }
    Status outcome = unlock_with_prompt(objects, call);
    {
        std::lock_guard lock(g_prompt_mutex);
        mine->done = true;
        mine->outcome = outcome;
        if (g_prompt == mine) g_prompt.reset();
    }
    g_prompt_cv.notify_all();
    return outcome;
}

// ---- Lookups through libsecret, which never ask here.

using ItemList = std::unique_ptr<GList, void (*)(GList*)>;

// The items of one service and account. Found through libsecret's password
// search: the search of a SecretService object left a few hundred bytes of
// D-Bus messages and signal subscriptions behind at every call, in main
// contexts no one runs again. Without SECRET_SEARCH_UNLOCK locked items come
// back locked; without SECRET_SEARCH_ALL only the first, unlocked ones first.
Result<ItemList> find_items(const std::string& service, const std::string& account, SecretSearchFlags search,
                            const Call& call) {
    GError* err = nullptr;
    GList* items = secret_password_search_sync(schema(), search, call.cancellable(), &err, "service", service.c_str(),
                                               "account", account.c_str(), nullptr);
    ItemList owned(items, [](GList* l) { g_list_free_full(l, g_object_unref); });
    if (err) return fail(store_error(err));
    return owned;
}

bool is_locked(gpointer retrievable) {
    return SECRET_IS_ITEM(retrievable) && secret_item_get_locked(SECRET_ITEM(retrievable));
}

std::vector<std::string> locked_paths(GList* items) {
    std::vector<std::string> out;
    for (GList* l = items; l; l = l->next) {
        if (is_locked(l->data)) out.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)));
    }
    return out;
}

Result<std::string> item_secret(gpointer item, const Call& call) {
    GError* err = nullptr;
    SecretValue* value = secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(item), call.cancellable(), &err);
    if (err) return fail(store_error(err));
    if (!value) return fail(io_error_text("credential store: the secret could not be loaded"));
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> owned(value, &secret_value_unref);
    const gchar* text = secret_value_get_text(value);
    if (!text) return fail(io_error_text("credential store: the secret is not text"));
    return std::string(text);
}

// The first item's secret as text; nullopt when there is no item. An item
// that is, or stayed, locked (an unlock the user declined) is an error: it
// exists, and a caller that took it for absent could write over it.
Result<std::optional<std::string>> first_secret(const std::string& service, const std::string& account, bool ask,
                                                const Call& call) {
    auto items = find_items(service, account, SECRET_SEARCH_NONE, call);
    if (!items) return fail(items.error());
    if (!*items) return std::optional<std::string>{};
    if (is_locked((*items)->data)) {
        if (!ask) return fail(TavrinError(ErrorKind::KeyringLocked));
        if (auto unlocked = unlock_objects(locked_paths(items->get()), call); !unlocked) return fail(unlocked.error());
        // A caller that gave up wants nothing more done.
        if (call.abandoned.load()) return fail(out_of_time());
        items = find_items(service, account, SECRET_SEARCH_NONE, call);
        if (!items) return fail(items.error());
        if (!*items) return std::optional<std::string>{};
        if (is_locked((*items)->data)) return fail(TavrinError(ErrorKind::KeyringLocked));
    }
    auto secret = item_secret((*items)->data, call);
    if (!secret) return fail(secret.error());
    return std::optional<std::string>(std::move(*secret));
}

// The default collection's path and whether it is locked; "/" when there is none.
Result<std::pair<std::string, bool>> default_collection(const Call& call) {
    GError* err = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, call.cancellable(), &err));
    if (!bus) return fail(store_error(err));
    VariantPtr alias(g_dbus_connection_call_sync(bus.get(), kSecretsName, kSecretsPath, kServiceInterface, "ReadAlias",
                                                 g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                 G_DBUS_CALL_FLAGS_NONE, call.ms_left(), call.cancellable(), &err));
    if (!alias) return fail(store_error(err));
    const gchar* path = nullptr;
    g_variant_get(alias.get(), "(&o)", &path);
    std::string collection(path);
    if (collection == "/") return std::pair{collection, false};
    VariantPtr locked(g_dbus_connection_call_sync(
        bus.get(), kSecretsName, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, call.ms_left(), call.cancellable(), &err));
    if (!locked) return fail(store_error(err));
    GVariant* value = nullptr;
    g_variant_get(locked.get(), "(v)", &value);
    const bool locked_now = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    return std::pair{collection, locked_now};
}

}  // namespace

TimeBudget::TimeBudget(std::chrono::milliseconds budget) : outer_(t_deadline) {
    auto end = Clock::now() + budget;
    t_deadline = outer_ ? std::min(*outer_, end) : end;
}

TimeBudget::~TimeBudget() { t_deadline = outer_; }

Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account) {
    return run_bounded<std::optional<std::string>>(
        [svc = std::string(service), acc = std::string(account)](const Call& call) {
            return first_secret(svc, acc, true, call);
        });
}

Result<std::optional<std::string>> get_secret_without_prompt(std::string_view service, std::string_view account) {
    return run_bounded<std::optional<std::string>>(
        [svc = std::string(service), acc = std::string(account)](const Call& call) {
            return first_secret(svc, acc, false, call);
        });
}

Result<std::vector<std::optional<std::string>>> get_all_secrets_without_prompt(std::string_view service,
                                                                               std::string_view account) {
    using Secrets = std::vector<std::optional<std::string>>;
    return run_bounded<Secrets>(
        [svc = std::string(service), acc = std::string(account)](const Call& call) -> Result<Secrets> {
            auto items = find_items(svc, acc, SECRET_SEARCH_ALL, call);
            if (!items) return fail(items.error());
            Secrets out;
            for (GList* l = items->get(); l; l = l->next) {
                if (is_locked(l->data)) {
                    out.emplace_back();
                    continue;
                }
                auto secret = item_secret(l->data, call);
                if (!secret) {
                    wipe_value(out);
                    return fail(secret.error());
                }
                out.emplace_back(std::move(*secret));
            }
            return out;
        });
}

Status unlock_entries(std::string_view service, std::string_view account) {
    return run_bounded<void>([svc = std::string(service), acc = std::string(account)](const Call& call) -> Status {
        auto items = find_items(svc, acc, SECRET_SEARCH_ALL, call);
        if (!items) return fail(items.error());
        auto locked = locked_paths(items->get());
        if (locked.empty()) return {};
        return unlock_objects(locked, call);
    });
}

Status set_secret(std::string_view service, std::string_view account, std::string_view secret) {
    return run_bounded<void>([svc = std::string(service), acc = std::string(account),
                              sec = std::string(secret)](const Call& call) mutable -> Status {
        Status stored;
        auto collection = default_collection(call);
        if (!collection) {
            stored = fail(collection.error());
        } else if (collection->second) {
            stored = unlock_objects({collection->first}, call);
        }
        // Never once the caller gave up: a late answer to a prompt writes nothing.
        if (stored && call.abandoned.load()) stored = fail(out_of_time());
        if (stored) {
            const std::string label = svc + "/" + acc;
            GError* err = nullptr;
            // Not cancelled: were the collection locked again meanwhile,
            // this call would show the prompt itself.
            const gboolean ok =
                secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), sec.c_str(), nullptr,
                                           &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
            if (err || !ok) stored = fail(store_error(err));
        }
        wipe(sec);
        return stored;
    });
}

Status delete_secret(std::string_view service, std::string_view account) {
    return run_bounded<void>([svc = std::string(service), acc = std::string(account)](const Call& call) -> Status {
        // libsecret's own clear skips locked items and still reports no
        // error, so a locked entry would survive a deletion that looked done.
        // Locked items make the deletion fail before anything is removed.
        auto items = find_items(svc, acc, SECRET_SEARCH_ALL, call);
        if (!items) return fail(items.error());
        if (!locked_paths(items->get()).empty()) return fail(TavrinError(ErrorKind::KeyringLocked));
        for (GList* l = items->get(); l; l = l->next) {
            GError* err = nullptr;
            if (!secret_item_delete_sync(SECRET_ITEM(l->data), call.cancellable(), &err)) return fail(store_error(err));
        }
        return {};
    });
}

}  // namespace tavrin::credential_store
