#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/field_table.hpp"
#include "util/json_walk.hpp"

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

// The transfer record's one field table: for every member, in declaration
// order, the service's key and the key the page is given it under (the
// transfer history hands each record on as it is). A text member is
// required; an optional one may be null or absent.
inline constexpr auto kFileTransferFields = [] {
    using T = FileTransfer;
    return field_table<T>(field("id", &T::id, "id"), field("recipient_email", &T::recipient_email, "recipientEmail"),
                          field("original_filename", &T::original_filename, "originalFilename"),
                          field("expires_at_iso", &T::expires_at_iso, "expiresAt"),
                          field("downloaded_at_iso", &T::downloaded_at_iso, "downloadedAt"),
                          field("file_deleted_at_iso", &T::file_deleted_at_iso, "fileDeletedAt"),
                          field("status", &T::status, "status"));
}();
static_assert(std::apply([](const auto&... f) { return (!f.written_as.empty() && ...); }, kFileTransferFields),
              "every transfer field needs the key the page is given it under");

// The array form of a transfer as the service first sent it. A field added
// since goes at the end of the table and is optional: arrays of this length
// then still read, the new field left absent.
inline constexpr std::size_t kFileTransferArrayLength = 7;
static_assert(
    [] {
        std::size_t row = 0;
        bool tail_optional = true;
        for_each_field(kFileTransferFields, [&](const auto& f) {
            using Member = std::remove_cvref_t<decltype(FileTransfer{}.*(f.member))>;
            if (row++ >= kFileTransferArrayLength && std::is_same_v<Member, std::string>) tail_optional = false;
        });
        return tail_optional && row >= kFileTransferArrayLength;
    }(),
    "a transfer field added after the service's first array form goes at the end and is optional");

// Strict readers of whole reply bodies: no byte-order mark, one object or
// exact-length array, a record key twice fails, unknown keys are skipped,
// integers without fraction or exponent and in range, nothing after the value.
ReadResult<LoginResponse> parse_login_response(std::string_view body);
ReadResult<CreateAccountResponse> parse_create_account_response(std::string_view body);
ReadResult<ApiResponse> parse_api_response(std::string_view body);

// How a reply is read (defined with the reader): the walk over its text and
// its rule for a repeated key.
class ReplyReader;
struct ServiceField;
using ServiceFields = std::span<const ServiceField>;
using ReadReason = std::optional<std::string>;

// How a field reads a value into its target, straight from the walk.
struct ReplyRead {
    // Reads the value of `kind` the walk is at and leaves the walk after it,
    // read or not; the reason when it cannot.
    ReadReason (*read)(ReplyReader&, JsonKind, const ServiceField&) = nullptr;
    // Empties the target: a repeated key's last value counts alone.
    void (*reset)(const ServiceField&) = nullptr;
    void* target = nullptr;
};

// A field of a reply: its key, whether it is required, and its reader.
// Members under keys no field names are checked and dropped undecoded.
struct ServiceField {
    using Read = ReplyRead;
    std::string_view key;
    bool required;
    Read read;
    std::string_view alias{};  // a second accepted key; empty for none
    ServiceFields nested{};    // the fields of a nested object
};

// Loose rules, for replies read key by key: a value of another type reads as
// absent and never fails. Integers take no fraction or exponent and must fit.
ServiceField::Read loose_text(std::optional<std::string>& out);
ServiceField::Read loose_boolean(std::optional<bool>& out);
ServiceField::Read loose_integer(std::optional<std::int64_t>& out);
ServiceField::Read loose_integer(std::optional<std::uint64_t>& out);

// A nested object read key by key; anything else holds nothing.
ServiceField members_field(std::string_view key, ServiceFields fields);

// "transfers" (required): a list of FileTransfer records, each an object or
// an array of its fields in order (kFileTransferFields; the optional ones at
// its end may be left off), moved to the end of `out` one by one. The first element that does not read fails the
// list and empties `out`.
ServiceField transfer_list_field(std::vector<FileTransfer>& out);

// A whole reply body read by its fields. The text is one JSON value with
// whitespace around it only (space, tab, line feed, carriage return; any
// other byte, NUL included, fails), no byte-order mark, nesting at most 64
// deep, no number a double cannot hold (too large or too small), -0 read
// as 0. Members under other keys are checked for being well-formed and
// dropped, however large, so a reply costs memory for what is read only.
// Read key by key: the root's members when it is an object (anything else
// holds none), a key repeated in one object counting by its last value, at
// any depth. Read straight into the targets: after a failure they may hold
// part of the reply, which no caller may use.
ReadResult<void> read_members_reply(std::string_view body, ServiceFields fields);

}  // namespace tavrin::api
