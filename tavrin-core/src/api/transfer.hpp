#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/http.hpp"
#include "api/records.hpp"
#include "util/error.hpp"

namespace tavrin::api {

struct TransferHistory {
    std::vector<FileTransfer> transfers;  // in the reply's order
    std::optional<std::int64_t> storage_used;
};

Result<TransferHistory> fetch_transfer_history(ApiClient& client);
// The storage use after the deletion, when the reply carries one.
Result<std::optional<std::int64_t>> delete_file_transfer(ApiClient& client, std::string_view transfer_id);
// The SMS credits left, when the reply carries a count that fits.
Result<std::optional<std::int32_t>> send_password_sms(ApiClient& client, std::string_view phone_number,
                                                      std::string_view password, std::string_view language);

// A transfer-side reply outside 200..299: the "error" code when the body is a
// JSON object holding one as a string, else the status.
TavrinError map_transfer_error_response(const HttpResponse& response);
// The code table alone; an unknown code is ApiUnknownError.
TavrinError map_transfer_error_code(std::string_view code);
// The status fallback alone.
TavrinError map_transfer_error_status(long status);

// Shared by the transfer and upload requests. The status side of a reply: a
// send failure as it is, a status outside 200..299 through the transfer
// mapper, a 2xx body that did not arrive whole ApiInvalidResponse.
Status check_transfer_reply(const Result<HttpResponse>& response);
// A 2xx body read key by key by `fields`; ApiInvalidResponse when it does not read.
Status read_transfer_body(std::string_view body, ServiceFields fields);
// Both, in that order.
Status read_transfer_reply(const Result<HttpResponse>& response, ServiceFields fields);

}  // namespace tavrin::api
