#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/json_walk.hpp"
#include "util/member_count.hpp"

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

// The transfer record's one field list, the service's key for every member
// in declaration order. A text member is required; an optional one may be
// null or absent.
template <class Member>
struct FileTransferField {
    std::string_view key;
    Member FileTransfer::*member;
};
template <class Member>
FileTransferField(std::string_view, Member FileTransfer::*) -> FileTransferField<Member>;

inline constexpr std::tuple kFileTransferFields{
    FileTransferField{std::string_view("id"), &FileTransfer::id},
    FileTransferField{std::string_view("recipient_email"), &FileTransfer::recipient_email},
    FileTransferField{std::string_view("original_filename"), &FileTransfer::original_filename},
    FileTransferField{std::string_view("expires_at_iso"), &FileTransfer::expires_at_iso},
    FileTransferField{std::string_view("downloaded_at_iso"), &FileTransfer::downloaded_at_iso},
    FileTransferField{std::string_view("file_deleted_at_iso"), &FileTransfer::file_deleted_at_iso},
    FileTransferField{std::string_view("status"), &FileTransfer::status},
};
static_assert(std::tuple_size_v<decltype(kFileTransferFields)> == member_count<FileTransfer>(),
              "every member of FileTransfer needs its row in kFileTransferFields");

// Strict readers of whole reply bodies: no byte-order mark, one object or
// exact-length array, a record key twice fails, unknown keys are skipped,
// integers without fraction or exponent and in range, nothing after the value.
ReadResult<LoginResponse> parse_login_response(std::string_view body);
ReadResult<CreateAccountResponse> parse_create_account_response(std::string_view body);
ReadResult<ApiResponse> parse_api_response(std::string_view body);

// How a reply is read (defined with the reader): the walk over its text and
// its rule for a repeated key.
class ReplyReader;
struct ReplyField;
using ReplyFields = std::span<const ReplyField>;
using ReadReason = std::optional<std::string>;

// How a field reads a value into its target, straight from the walk.
struct ReplyRead {
    // Reads the value of `kind` the walk is at and leaves the walk after it,
    // read or not; the reason when it cannot.
    ReadReason (*read)(ReplyReader&, JsonKind, const ReplyField&) = nullptr;
    // Empties the target: a repeated key's last value counts alone.
    void (*reset)(const ReplyField&) = nullptr;
    void* target = nullptr;
};

// A field of a reply: its key, whether it is required, and its reader.
// Members under keys no field names are checked and dropped undecoded.
struct ReplyField {
    using Read = ReplyRead;
    std::string_view key;
    bool required;
    Read read;
    std::string_view alias{};  // a second accepted key; empty for none
    ReplyFields nested{};      // the fields of a nested object
};

// Loose rules, for replies read key by key: a value of another type reads as
// absent and never fails. Integers take no fraction or exponent and must fit.
ReplyField::Read loose_text(std::optional<std::string>& out);
ReplyField::Read loose_boolean(std::optional<bool>& out);
ReplyField::Read loose_integer(std::optional<std::int64_t>& out);
ReplyField::Read loose_integer(std::optional<std::uint64_t>& out);

// A nested object read key by key; anything else holds nothing.
ReplyField members_field(std::string_view key, ReplyFields fields);

// "transfers" (required): a list of FileTransfer records, each an object or
// an array of its seven fields in order (kFileTransferFields), moved to the
// end of `out` one by one. The first element that does not read fails the
// list and empties `out`.
ReplyField transfer_list_field(std::vector<FileTransfer>& out);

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
ReadResult<void> read_members_reply(std::string_view body, ReplyFields fields);

}  // namespace tavrin::api
