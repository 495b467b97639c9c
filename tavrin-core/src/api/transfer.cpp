/*
 * Sends the history, deletion and password-SMS requests and turns each reply into a value or a
 * TavrinError. Replies take one path: the status check comes first, then the body is read through
 * a list of ServiceFields that point at locals of the calling function. Those locals are returned
 * only once both steps have succeeded. The two halves can also be called separately, for code that
 * has to check a status without reading the body the same way.
 */
#include "api/transfer.hpp"

#include <array>
#include <limits>

namespace tavrin::api {

// The match is exact and no prefix is stripped, so a code that comes with and without "SERVERR_"
// needs a row for each spelling, as AUTH_REQUIRED has.
TavrinError map_transfer_error_code(std::string_view code) {
    struct Row {
        std::string_view code;
        ErrorKind kind;
    };
    static constexpr auto kTable = std::to_array<Row>({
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
    });
    for (const auto& row : kTable) {
        if (row.code == code) return row.kind;
    }
    return ErrorKind::ApiUnknownError;
}

// A status says less than a code: a 404 carrying SERVERR_TRANSFER_NOT_AVAILABLE becomes
// ApiTransferNotAvailable, while a bare 404 becomes ApiTransferNotFound.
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
    if (response.body_complete) {
        std::optional<std::string> code;
        // loose_text leaves a non-string absent, so {"error": 5} falls through to the status. The
        // read's result has to be tested along with `code`, because a failed read may already have
        // filled it.
        const ServiceField fields[] = {{"error", false, loose_text(code)}};
        // A code wins over the status, even one the table does not know.
        if (read_members_reply(response.body, fields) && code) return map_transfer_error_code(*code);
    }
    return map_transfer_error_status(response.status);
}

// The order matters. The response can be looked into only once it is known to hold one, and the
// status goes before completeness so that a 413 with a cut body still reports FileSizeTooBig.
Status check_transfer_reply(const Result<HttpResponse>& response) {
    if (!response) return fail(response.error());
    if (!is_success_status(response->status)) return fail(map_transfer_error_response(*response));
    if (!response->body_complete) return fail(ErrorKind::ApiInvalidResponse);
    return {};
}

Status read_transfer_body(std::string_view body, ServiceFields fields) {
    if (!read_members_reply(body, fields)) return fail(ErrorKind::ApiInvalidResponse);
    return {};
}

Status read_transfer_reply(const Result<HttpResponse>& response, ServiceFields fields) {
    if (auto checked = check_transfer_reply(response); !checked) return checked;
    return read_transfer_body(response->body, fields);
}

Result<TransferHistory> fetch_transfer_history(ApiClient& client) {
    ApiRequest request;
    request.method = HttpMethod::Get;
    request.base = ApiBase::Protected;
    request.path = "/file_transfer_history.php";
    TransferHistory out;
    // The fields write straight into `out`. A reply without "transfers" fails, while a missing
    // "storage_used" just leaves that figure empty.
    const ServiceField fields[] = {
        transfer_list_field(out.transfers),
        {"storage_used", false, loose_integer(out.storage_used)},
    };
    if (auto read = read_transfer_reply(client.send(request), fields); !read) return fail(read.error());
    return out;
}

Result<std::optional<std::int64_t>> delete_file_transfer(ApiClient& client, std::string_view transfer_id) {
    JsonBody body;
    body.add("transfer_id", transfer_id);
    // No success flag to check: every 2xx JSON reply is a deletion.
    std::optional<std::int64_t> used;
    // members_field keeps a span over `info`, so this array must live until the read is done.
    // {"storage_info":{"used":2048}} gives 2048, and {} is a success without a figure.
    const ServiceField info[] = {{"used", false, loose_integer(used)}};
    const ServiceField fields[] = {members_field("storage_info", info)};
    auto read = read_transfer_reply(client.post_json(ApiBase::Protected, "/file_transfer_delete.php", body), fields);
    if (!read) return fail(read.error());
    return used;
}

Result<std::optional<std::int32_t>> send_password_sms(ApiClient& client, std::string_view phone_number,
                                                      std::string_view password, std::string_view language) {
    JsonBody body;
    body.add("phoneNumber", phone_number).add("password", password).add("language", language);
    std::optional<bool> success;
    std::optional<std::int64_t> remaining;
    const ServiceField fields[] = {
        {"success", false, loose_boolean(success)},
        {"credits_remaining", false, loose_integer(remaining)},
    };
    auto read = read_transfer_reply(client.post_json(ApiBase::Protected, "/send_sms.php", body), fields);
    if (!read) return fail(read.error());
    // Comparing the optional itself makes an absent or non-boolean flag count as a failure, just
    // as false does.
    if (success != true) return fail(ErrorKind::ApiSmsSendingFailed);
    // A count outside 32 bits is no count: narrowing it would show a wrong figure.
    std::optional<std::int32_t> credits;
    // A reply with 3000000000 credits is still a success, only without a count.
    if (remaining && *remaining >= std::numeric_limits<std::int32_t>::min() &&
        *remaining <= std::numeric_limits<std::int32_t>::max()) {
        credits = static_cast<std::int32_t>(*remaining);
    }
    return credits;
}

}  // namespace tavrin::api
