#include "api/transfer.hpp"

#include <array>
#include <limits>

namespace tavrin::api {

TavrinError map_transfer_error_code(std::string_view code) {
    struct Row {
        std::string_view code;
        ErrorKind kind;
    };
    static constexpr std::array<Row, 18> kTable{{
        {"AUTH_REQUIRED", ErrorKind::ApiNotAuthenticated},
        {"SERVERR_AUTH_REQUIRED", ErrorKind::ApiNotAuthenticated},
        {"AUTH_INVALID_CREDENTIALS", ErrorKind::ApiInvalidCredentials},
        {"AUTH_TOKEN_EXPIRED", ErrorKind::ApiTokenExpired},
        {"VALIDATION_MISSING_FIELDS", ErrorKind::ApiValidationError},
        {"SERVERR_VALIDATION_MISSING_FIELDS", ErrorKind::ApiValidationError},
        {"SERVERR_TRANSFER_NOT_FOUND", ErrorKind::ApiTransferNotFound},
        {"SERVERR_TRANSFER_NOT_AVAILABLE", ErrorKind::ApiTransferNotAvailable},
        {"SERVERR_UPLOAD_EXPIRED", ErrorKind::ApiUploadExpired},
        {"SERVERR_INVALID_CHUNK_INDEX", ErrorKind::ApiInvalidChunkIndex},
        {"SERVERR_INCOMPLETE_UPLOAD", ErrorKind::ApiIncompleteUpload},
        {"INVALID_ENCRYPTED_FILE", ErrorKind::ApiInvalidEncryptedFile},
        {"SERVERR_MAX_FILES_LIMIT_REACHED", ErrorKind::ApiMaxFilesLimitReached},
        {"SERVERR_STORAGE_QUOTA_EXCEEDED", ErrorKind::ApiStorageQuotaExceeded},
        {"NO_CREDITS_SMS", ErrorKind::ApiNoSmsCredits},
        {"INVALID_PHONE_NUMBER", ErrorKind::ApiInvalidPhoneNumber},
        {"OVH_API_ERROR", ErrorKind::ApiSmsSendingFailed},
        {"SERVERR_FILE_TOO_LARGE", ErrorKind::FileSizeTooBig},
    }};
    for (const auto& row : kTable) {
        if (row.code == code) return row.kind;
    }
    return ErrorKind::ApiUnknownError;
}

TavrinError map_transfer_error_status(long status) {
    switch (status) {
        case 400:
            return ErrorKind::ApiValidationError;
        case 401:
            return ErrorKind::ApiNotAuthenticated;
        case 403:
            return ErrorKind::ApiNoSmsCredits;
        case 404:
            return ErrorKind::ApiTransferNotFound;
        case 410:
            return ErrorKind::ApiUploadExpired;
        case 413:
            return ErrorKind::FileSizeTooBig;
        case 429:
            return ErrorKind::ApiMaxFilesLimitReached;
        default:
            return ErrorKind::ApiUnknownError;
    }
}

TavrinError map_transfer_error_response(const HttpResponse& response) {
    static constexpr std::string_view kKeys[] = {"error"};
    if (response.body_complete) {
        if (auto tree = parse_json_tree(response.body, kKeys)) {
            // A code wins over the status, even one the table does not know.
            const auto* code = json_member(*tree, "error");
            if (code && code->is_string()) return map_transfer_error_code(code->get_ref<const std::string&>());
        }
    }
    return map_transfer_error_status(response.status);
}

Result<nlohmann::json> read_transfer_reply(Result<HttpResponse> response, ReplyKeys keys) {
    if (!response) return fail(response.error());
    if (!is_success_status(response->status)) return fail(map_transfer_error_response(*response));
    if (!response->body_complete) return fail(ErrorKind::ApiInvalidResponse);
    auto tree = parse_json_tree(response->body, keys);
    if (!tree) return fail(ErrorKind::ApiInvalidResponse);
    return std::move(*tree);
}

Result<TransferHistory> fetch_transfer_history(ApiClient& client) {
    ApiRequest request;
    request.method = HttpMethod::Get;
    request.base = ApiBase::Protected;
    request.path = "/file_transfer_history.php";
    static constexpr std::string_view kKeys[] = {"transfers",         "storage_used",        "id",
                                                 "recipient_email",   "original_filename",   "expires_at_iso",
                                                 "downloaded_at_iso", "file_deleted_at_iso", "status"};
    auto reply = read_transfer_reply(client.send(request), kKeys);
    if (!reply) return fail(reply.error());

    const auto* transfers = json_member(*reply, "transfers");
    if (!transfers) return fail(ErrorKind::ApiInvalidResponse);
    auto list = parse_transfer_list(*transfers);
    if (!list) return fail(ErrorKind::ApiInvalidResponse);
    TransferHistory out;
    out.transfers = std::move(*list);
    if (const auto* used = json_member(*reply, "storage_used")) out.storage_used = json_as_i64(*used);
    return out;
}

Result<std::optional<std::int64_t>> delete_file_transfer(ApiClient& client, std::string_view transfer_id) {
    JsonBody body;
    body.add("transfer_id", transfer_id);
    static constexpr std::string_view kKeys[] = {"storage_info", "used"};
    auto reply = read_transfer_reply(client.post_json(ApiBase::Protected, "/file_transfer_delete.php", body), kKeys);
    if (!reply) return fail(reply.error());
    // No success flag to check: every 2xx JSON reply is a deletion.
    std::optional<std::int64_t> used;
    if (const auto* info = json_member(*reply, "storage_info")) {
        if (const auto* u = json_member(*info, "used")) used = json_as_i64(*u);
    }
    return used;
}

Result<std::optional<std::int32_t>> send_password_sms(ApiClient& client, std::string_view phone_number,
                                                      std::string_view password, std::string_view language) {
    JsonBody body;
    body.add("phoneNumber", phone_number).add("password", password).add("language", language);
    static constexpr std::string_view kKeys[] = {"success", "credits_remaining"};
    auto reply = read_transfer_reply(client.post_json(ApiBase::Protected, "/send_sms.php", body), kKeys);
    if (!reply) return fail(reply.error());

    const auto* success = json_member(*reply, "success");
    if (!success || !success->is_boolean() || !success->get<bool>()) return fail(ErrorKind::ApiSmsSendingFailed);
    std::optional<std::int32_t> credits;
    if (const auto* c = json_member(*reply, "credits_remaining")) {
        // A count outside 32 bits is no count: narrowing it would show a wrong figure.
        if (auto v = json_as_i64(*c);
            v && *v >= std::numeric_limits<std::int32_t>::min() && *v <= std::numeric_limits<std::int32_t>::max()) {
            credits = static_cast<std::int32_t>(*v);
        }
    }
    return credits;
}

}  // namespace tavrin::api
