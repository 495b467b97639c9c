#include "platform/credential_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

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

// The cancellable of one call: a watchdog thread cancels it when the call's
// time is up, which ends libsecret's blocking call with G_IO_ERROR_CANCELLED.
class CallTimer {
public:
    CallTimer() : cancellable_(g_cancellable_new(), &g_object_unref) {
        auto limit = std::chrono::duration_cast<Clock::duration>(kCallTimeLimit);
        if (t_deadline) limit = std::min(limit, *t_deadline - Clock::now());
        if (limit <= Clock::duration::zero()) {
            spent_ = true;
            return;
        }
        watchdog_ = std::jthread([c = cancellable_.get(), limit](std::stop_token stop) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait_for(lock, stop, limit, [] { return false; });
            if (!stop.stop_requested()) g_cancellable_cancel(c);
        });
    }

    // The budget was used up before the call: it must not be made.
    bool spent() const { return spent_; }
    GCancellable* get() const { return cancellable_.get(); }

private:
    std::unique_ptr<GCancellable, decltype(&g_object_unref)> cancellable_;
    bool spent_ = false;
    std::jthread watchdog_;  // joined before the cancellable goes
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
