#include "platform/credential_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tavrin::credential_store {
namespace {

using Clock = std::chrono::steady_clock;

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

TavrinError out_of_time() { return TavrinError(ErrorKind::KeyringTimeout); }

// A failure of the bus or of the service's name is no keyring at all; a call
// cancelled before its time ran out was ended by a declined prompt.
TavrinError store_error(GError* raw, GCancellable* timer) {
    ErrorPtr e(raw);
    if (!e) return io_error_text("credential store: unavailable");
    if (g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        if (timer && !g_cancellable_is_cancelled(timer)) return TavrinError(ErrorKind::KeyringLocked);
        return out_of_time();
    }
    if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR) return TavrinError(ErrorKind::KeyringUnavailable);
    if (g_error_matches(e.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return TavrinError(ErrorKind::KeyringLocked);
    return io_error_text(std::string("credential store: ") + e->message);
}

// A thread that cancels `cancellable` once `limit` has passed, unless it is
// ended first. It runs on a stack of its own that is unmapped after it ends:
// a new thread starts with its creator's vector registers, which may still
// hold pieces of a token or password a string function had just copied, and
// the dynamic linker saves them on the stack when it binds a symbol on first
// use. On a stack from glibc's cache of ended threads they would stay.
class Watchdog {
public:
    Watchdog(GCancellable* cancellable, Clock::duration limit) : cancellable_(cancellable), limit_(limit) {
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
        started_ = ready && pthread_create(&thread_, &attr, &Watchdog::run, this) == 0;
        pthread_attr_destroy(&attr);
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    ~Watchdog() {
        if (started_) {
            {
                std::lock_guard lock(mutex_);
                ended_ = true;
            }
            wake_.notify_all();
            pthread_join(thread_, nullptr);
        }
        if (area_) munmap(area_, area_bytes_);
    }

    bool started() const { return started_; }

private:
    // GLib's "cancelled" handlers run on this thread: room enough for them.
    static constexpr std::size_t kStackBytes = 256 * 1024;

    static void* run(void* self) {
        static_cast<Watchdog*>(self)->wait_and_cancel();
        return nullptr;
    }

    void wait_and_cancel() {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, limit_, [this] { return ended_; })) return;
        lock.unlock();
        g_cancellable_cancel(cancellable_);
    }

    GCancellable* cancellable_;
    Clock::duration limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    void* area_ = nullptr;
    std::size_t area_bytes_ = 0;
    pthread_t thread_{};
    bool started_ = false;
};

// The cancellable of one call: a watchdog cancels it when the call's time is
// up, which ends libsecret's blocking call with G_IO_ERROR_CANCELLED.
class CallTimer {
public:
    CallTimer() : cancellable_(g_cancellable_new(), &g_object_unref) {
        auto limit = std::chrono::duration_cast<Clock::duration>(kCallTimeLimit);
        if (t_deadline) limit = std::min(limit, *t_deadline - Clock::now());
        if (limit <= Clock::duration::zero()) {
            spent_ = true;
            return;
        }
        watchdog_ = std::make_unique<Watchdog>(cancellable_.get(), limit);
        // A call without its time limit could hold the caller for good.
        if (!watchdog_->started()) spent_ = true;
    }

    // The budget was used up before the call, or its watchdog could not
    // start: it must not be made.
    bool spent() const { return spent_; }
    GCancellable* get() const { return cancellable_.get(); }

private:
    std::unique_ptr<GCancellable, decltype(&g_object_unref)> cancellable_;
    bool spent_ = false;
    std::unique_ptr<Watchdog> watchdog_;  // ended before the cancellable goes
};

using ItemList = std::unique_ptr<GList, void (*)(GList*)>;

// The items of one service and account. Found through libsecret's password
// search: the search of a SecretService object left a few hundred bytes of
// D-Bus messages and signal subscriptions behind at every call, in main
// contexts no one runs again. SECRET_SEARCH_UNLOCK may ask the user; without
// it locked items come back locked.
Result<ItemList> find_items(const std::string& service, const std::string& account, SecretSearchFlags search,
                            const CallTimer& timer) {
    GError* err = nullptr;
    GList* items = secret_password_search_sync(schema(), search, timer.get(), &err, "service", service.c_str(),
                                               "account", account.c_str(), nullptr);
    ItemList owned(items, [](GList* l) { g_list_free_full(l, g_object_unref); });
    if (err) return fail(store_error(err, timer.get()));
    return owned;
}

bool is_locked(gpointer retrievable) {
    return SECRET_IS_ITEM(retrievable) && secret_item_get_locked(SECRET_ITEM(retrievable));
}

// The first item's secret as text; nullopt when there is no item. An item
// that is, or stayed, locked (an unlock the user declined) is an error: it
// exists, and a caller that took it for absent could write over it.
Result<std::optional<std::string>> first_secret(const std::string& service, const std::string& account,
                                                SecretSearchFlags search) {
    CallTimer timer;
    if (timer.spent()) return fail(out_of_time());
    auto items = find_items(service, account, search, timer);
    if (!items) return fail(items.error());
    if (!*items) return std::optional<std::string>{};
    gpointer item = (*items)->data;
    if (is_locked(item)) return fail(TavrinError(ErrorKind::KeyringLocked));
    GError* err = nullptr;
    SecretValue* value = secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(item), timer.get(), &err);
    if (err) return fail(store_error(err, timer.get()));
    if (!value) return fail(io_error_text("credential store: the secret could not be loaded"));
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> owned(value, &secret_value_unref);
    const gchar* text = secret_value_get_text(value);
    if (!text) return fail(io_error_text("credential store: the secret is not text"));
    return std::optional<std::string>(std::string(text));
}

}  // namespace

TimeBudget::TimeBudget(std::chrono::milliseconds budget) : outer_(t_deadline) {
    auto end = Clock::now() + budget;
    t_deadline = outer_ ? std::min(*outer_, end) : end;
}

TimeBudget::~TimeBudget() { t_deadline = outer_; }

Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account) {
    return first_secret(std::string(service), std::string(account), SECRET_SEARCH_UNLOCK);
}

Result<std::optional<std::string>> get_secret_without_prompt(std::string_view service, std::string_view account) {
    return first_secret(std::string(service), std::string(account), SECRET_SEARCH_NONE);
}

Status set_secret(std::string_view service, std::string_view account, std::string_view secret) {
    std::string svc(service), acc(account), sec(secret);
    std::string label = svc + "/" + acc;
    CallTimer timer;
    Status result;
    if (timer.spent()) {
        result = fail(out_of_time());
    } else {
        GError* err = nullptr;
        gboolean ok =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), sec.c_str(), timer.get(),
                                       &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
        if (err || !ok) result = fail(store_error(err, timer.get()));
    }
    OPENSSL_cleanse(sec.data(), sec.size());
    return result;
}

Status delete_secret(std::string_view service, std::string_view account) {
    std::string svc(service), acc(account);
    CallTimer timer;
    if (timer.spent()) return fail(out_of_time());
    // libsecret's own clear skips locked items and still reports no error, so
    // a locked entry would survive a deletion that looked done. Locked items
    // make the deletion fail before anything is removed.
    auto items = find_items(svc, acc, SECRET_SEARCH_ALL, timer);
    if (!items) return fail(items.error());
    for (GList* l = items->get(); l; l = l->next) {
        if (is_locked(l->data)) {
            return fail(TavrinError(ErrorKind::KeyringLocked));
        }
    }
    GError* err = nullptr;
    for (GList* l = items->get(); l; l = l->next) {
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), timer.get(), &err)) {
            return fail(store_error(err, timer.get()));
        }
    }
    return {};
}

}  // namespace tavrin::credential_store
