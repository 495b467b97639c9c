#include "platform/credential_store.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <memory>

namespace tavrin::credential_store {
namespace {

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

TavrinError store_error(GError* raw) {
    ErrorPtr e(raw);
    return io_error_text(std::string("credential store: ") + (e ? e->message : "unavailable"));
}

}  // namespace

Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account) {
    std::string svc(service), acc(account);
    GError* err = nullptr;
    gchar* value =
        secret_password_lookup_sync(schema(), nullptr, &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
    if (err) return fail(store_error(err));
    if (!value) return std::optional<std::string>{};
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>> get_secret_without_prompt(std::string_view service, std::string_view account) {
    std::string svc(service), acc(account);
    GError* err = nullptr;
    std::unique_ptr<SecretService, decltype(&g_object_unref)> secrets(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err), &g_object_unref);
    if (err || !secrets) return fail(store_error(err));

    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(g_hash_table_new(g_str_hash, g_str_equal),
                                                                          &g_hash_table_unref);
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), svc.data());
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), acc.data());
    // Without SECRET_SEARCH_UNLOCK locked items come back locked instead of
    // triggering a prompt.
    GList* items = secret_service_search_sync(secrets.get(), schema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS,
                                              nullptr, &err);
    if (err) return fail(store_error(err));
    std::unique_ptr<GList, void (*)(GList*)> list(items, [](GList* l) { g_list_free_full(l, g_object_unref); });
    if (!items) return std::optional<std::string>{};

    auto* item = static_cast<SecretItem*>(items->data);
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
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), sec.c_str(), nullptr,
                                             &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
    OPENSSL_cleanse(sec.data(), sec.size());
    if (err || !ok) return fail(store_error(err));
    return {};
}

Status delete_secret(std::string_view service, std::string_view account) {
    std::string svc(service), acc(account);
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
    if (err) return fail(store_error(err));
    return {};
}

}  // namespace tavrin::credential_store
