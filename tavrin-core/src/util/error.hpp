#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrin {

// Declaration order is part of the contract: keys, messages and debug names
// are looked up by this index. Kinds marked "not raised" are kept for their
// place and key: nothing in this program produces them.
enum class ErrorKind : std::uint8_t {
    No,
    NotYetImplemented,   // not raised
    UnexpectedNilValue,  // not raised
    EmptyContent,        // not raised
    ReadingFileContent,
    InvalidURL,  // not raised
    FileSizeTooBig,
    GetFileSize,  // not raised
    KeyDerivation,
    UnknownCipherAlgo,  // not raised (UnsupportedCipherAlgorithm is)
    UnknownPbkdfAlgo,   // not raised
    InvalidPassword,
    InvalidNonce,
    DecryptContent,
    EncryptionFailed,
    UnsupportedCipherAlgorithm,
    PowerTooBig,  // not raised
    Base64Decoding,
    DataConversion,
    JSONDecoding,
    InvalidEncryptedFileFormat,
    CertificateDecryptData,
    CertificateEncryptData,
    CertificatePrivateKeyExtract,
    CertificatePublicKeyExtract,
    CertificateAlgorithmNotSupported,  // an RSA key too weak to protect anything
    RecipientCertificateNotFound,      // not raised (the commands report their own key)
    CertificateIdentityNotFound,
    NotAuthorizedToDecrypt,  // not raised
    CertificateImport,
    CertificateFormat,
    CertificateWrongPassword,  // not raised (CertificateP12PasswordError is)
    CertificateDetail,
    CertificateCheckingUsage,  // a certificate import whose key usage the lists refuse
    CertificateTrust,          // not raised
    CertificateNotFound,
    CertificateStoreInit,  // not raised
    CertificateP12ParseError,
    CertificateP12PasswordError,
    CertificateX509ParseError,
    CertificateExpired,
    TokenPcscNotAvailable,  // not raised: smart cards and tokens are not supported
    TokenConnectionFailed,  // not raised
    TokenCommandFailed,     // not raised
    TokenNotPiv,            // not raised
    TokenInvalidData,       // not raised
    ApiNetworkError,
    ApiInvalidResponse,
    ApiNotAuthenticated,
    ApiInvalidCredentials,
    ApiUserAlreadyExists,
    ApiEmailNotVerified,
    ApiTokenExpired,
    ApiValidationError,
    ApiAccountCreationFailed,
    ApiPasswordResetFailed,  // not raised yet: for the account commands
    ApiInvalidResetCode,
    ApiPasswordChangeFailed,  // not raised yet: for the account commands
    ApiUnknownError,
    ApiTransferNotFound,
    ApiTransferNotAvailable,
    ApiUploadExpired,
    ApiInvalidChunkIndex,
    ApiIncompleteUpload,
    ApiInvalidEncryptedFile,
    ApiMaxFilesLimitReached,
    ApiStorageQuotaExceeded,
    ApiNoSmsCredits,
    ApiInvalidPhoneNumber,
    ApiSmsSendingFailed,
    UnsupportedPlatform,
    Io,
};

inline constexpr std::size_t kErrorKindCount = 72;

// The one error type of the core. Two kinds carry a text
// (UnexpectedNilValue and Io); for every other kind the text is empty.
class TavrinError {
public:
    TavrinError(ErrorKind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
    static TavrinError io(std::string description) { return TavrinError(ErrorKind::Io, std::move(description)); }
    static TavrinError unexpected_nil(std::string text) {
        return TavrinError(ErrorKind::UnexpectedNilValue, std::move(text));
    }

    ErrorKind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    bool operator==(const TavrinError& other) const = default;
    bool operator==(ErrorKind k) const { return kind_ == k; }

private:
    TavrinError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    ErrorKind kind_;
    std::string text_;
};

template <class T>
using Result = std::expected<T, TavrinError>;
using Status = std::expected<void, TavrinError>;

inline std::unexpected<TavrinError> fail(TavrinError e) { return std::unexpected<TavrinError>(std::move(e)); }

// "TAVRIN_ERROR_..." key; a constant text, never allocated.
const char* get_error_key(const TavrinError& e);
// The variant's name as the debug form prints it ("KeyDerivation").
const char* get_error_name(ErrorKind kind);
// English message; the carried text replaces "{}".
std::string format_error_message(const TavrinError& e);
// Name alone, or Name("escaped text") for the two text-carrying kinds.
std::string format_error_debug(const TavrinError& e);

// Operating-system failures: the system's message + " (os error N)".
TavrinError convert_io_error(int os_error_code);
TavrinError convert_io_error(const std::error_code& ec);
TavrinError convert_io_error(const std::filesystem::filesystem_error& e);
// A failure raised by the program itself, without an OS code.
TavrinError io_error_text(std::string description);
// Every JSON reader failure; the reader's own message is dropped.
TavrinError convert_json_error();

}  // namespace tavrin
