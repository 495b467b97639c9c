#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::api {

// The reader's own diagnostic; callers drop it and report a fixed error.
struct ReadError {
    std::string message;
};
template <class T>
using ReadResult = std::expected<T, ReadError>;

struct UserData {
    std::string username;
    std::string email;
    std::optional<std::string> last_login_iso;
    std::string storage_plan;
    std::optional<std::string> storage_plan_expiry_iso;
    std::optional<std::int64_t> storage_used;
};

struct LoginResponse {
    std::string token;
    UserData user;
    std::int32_t smsCredit = 0;

    LoginResponse() = default;
    LoginResponse(LoginResponse&&) noexcept = default;
    LoginResponse& operator=(LoginResponse&&) noexcept = default;
    ~LoginResponse();  // wipes the token
};

struct CreateAccountResponse {
    bool success = false;
    std::optional<std::int32_t> sms_credit;
    std::optional<std::string> message;
};

struct ApiResponse {
    bool success = false;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::optional<std::string> error_code;  // also read from "errorCode"
};

struct FileTransfer {
    std::string id;
    std::string recipient_email;
    std::string original_filename;
    std::string expires_at_iso;
    std::optional<std::string> downloaded_at_iso;
    std::optional<std::string> file_deleted_at_iso;
    std::string status;
};

// The member names the readers of one kind of reply look at, at any depth.
// Members under other names are dropped while the text is parsed.
using ReplyKeys = std::span<const std::string_view>;

// Strict readers of whole reply bodies: no byte-order mark, one object or
// exact-length array, a record key twice fails, unknown keys are skipped,
// integers without fraction or exponent and in range, nothing after the value.
ReadResult<LoginResponse> parse_login_response(std::string_view body);
ReadResult<CreateAccountResponse> parse_create_account_response(std::string_view body);
ReadResult<ApiResponse> parse_api_response(std::string_view body);

// Readers over a value tree already parsed (where a repeated key keeps its
// last value).
ReadResult<FileTransfer> deserialize_file_transfer(const nlohmann::json& element);
ReadResult<std::vector<FileTransfer>> parse_transfer_list(const nlohmann::json& transfers);

// Parses a whole reply body into a value tree: one JSON value, whitespace
// around it only, no byte-order mark, bounded nesting, members under `keys`
// only, and a bounded count of values. nullopt on failure.
std::optional<nlohmann::json> parse_json_tree(std::string_view body, ReplyKeys keys);

// A tree value that is an integer within signed 64 bits (no fraction or exponent).
std::optional<std::int64_t> json_as_i64(const nlohmann::json& value);
// A tree value that is a non-negative integer within unsigned 64 bits.
std::optional<std::uint64_t> json_as_u64(const nlohmann::json& value);
// `object[key]` when `object` is an object holding key, else nullptr.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key);

}  // namespace tavrin::api
