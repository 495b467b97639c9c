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

TavrinError out_of_time() { return io_error_text("credential store: no answer in time"); }

TavrinError store_error(GError* raw) {
    ErrorPtr e(raw);
    if (e && g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return out_of_time();
    return io_error_text(std::string("credential store: ") + (e ? e->message : "unavailable"));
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

// The items of one service and account, found without any unlock prompt:
// locked items come back locked.
Result<ItemList> find_items(const std::string& service, const std::string& account, SecretServiceFlags open,
                            SecretSearchFlags search, const CallTimer& timer) {
    GError* err = nullptr;
    std::unique_ptr<SecretService, decltype(&g_object_unref)> secrets(secret_service_get_sync(open, timer.get(), &err),
                                                                      &g_object_unref);
    if (err || !secrets) return fail(store_error(err));
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(g_hash_table_new(g_str_hash, g_str_equal),
                                                                          &g_hash_table_unref);
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GList* items = secret_service_search_sync(secrets.get(), schema(), attributes.get(), search, timer.get(), &err);
    if (err) return fail(store_error(err));
    return ItemList(items, [](GList* l) { g_list_free_full(l, g_object_unref); });
}

}  // namespace

TimeBudget::TimeBudget(std::chrono::milliseconds budget) : outer_(t_deadline) {
    auto end = Clock::now() + budget;
    t_deadline = outer_ ? std::min(*outer_, end) : end;
}

TimeBudget::~TimeBudget() { t_deadline = outer_; }

Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account) {
    std::string svc(service), acc(account);
    CallTimer timer;
    if (timer.spent()) return fail(out_of_time());
    GError* err = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), timer.get(), &err, "service", svc.c_str(), "account",
                                               acc.c_str(), nullptr);
    if (err) return fail(store_error(err));
    if (!value) return std::optional<std::string>{};
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>> get_secret_without_prompt(std::string_view service, std::string_view account) {
    std::string svc(service), acc(account);
    CallTimer timer;
    if (timer.spent()) return fail(out_of_time());
    auto items = find_items(svc, acc, SECRET_SERVICE_OPEN_SESSION, SECRET_SEARCH_LOAD_SECRETS, timer);
    if (!items) return fail(items.error());
    if (!*items) return std::optional<std::string>{};

    auto* item = static_cast<SecretItem*>((*items)->data);
    if (secret_item_get_locked(item)) return fail(io_error_text("credential store: the collection is locked"));
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return fail(io_error_text("credential store: the secret could not be loaded"));
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> owned(value, &secret_value_unref);
    const gchar* text = secret_value_get_text(value);
    if (!text) return fail(io_error_text("credential store: the secret is not text"));
    return std::optional<std::string>(std::string(text));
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
        if (err || !ok) result = fail(store_error(err));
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
    auto items = find_items(svc, acc, SECRET_SERVICE_NONE, SECRET_SEARCH_ALL, timer);
    if (!items) return fail(items.error());
    for (GList* l = items->get(); l; l = l->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) {
            return fail(io_error_text("credential store: the collection is locked"));
        }
    }
    GError* err = nullptr;
    for (GList* l = items->get(); l; l = l->next) {
        if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), timer.get(), &err)) {
            return fail(store_error(err));
        }
    }
    return {};
}

}  // namespace tavrin::credential_store
