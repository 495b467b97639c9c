#include "util/error.hpp"

#include <array>

#include "util/debug_text.hpp"

namespace tavrin {
namespace {

struct Entry {
    const char* name;
    const char* key;
    const char* message;
};

constexpr std::array<Entry, kErrorKindCount> kTable{{
    {"No", "TAVRIN_ERROR_NO", "An error occurred"},
    {"NotYetImplemented", "TAVRIN_ERROR_NOT_YET_IMPLEMENTED", "Feature not yet implemented"},
    {"UnexpectedNilValue", "TAVRIN_ERROR_UNEXPECTED_NIL_VALUE", "Unexpected nil value: {}"},
    {"EmptyContent", "TAVRIN_ERROR_EMPTY_CONTENT", "Empty content"},
    {"ReadingFileContent", "TAVRIN_ERROR_READING_FILE_CONTENT", "Error reading file content"},
    {"InvalidURL", "TAVRIN_ERROR_INVALID_URL", "Invalid URL"},
    {"FileSizeTooBig", "TAVRIN_ERROR_FILE_SIZE_TOO_BIG", "File size too big"},
    {"GetFileSize", "TAVRIN_ERROR_GET_FILE_SIZE", "Error getting file size"},
    {"KeyDerivation", "TAVRIN_ERROR_KEY_DERIVATION", "Key derivation failed"},
    {"UnknownCipherAlgo", "TAVRIN_ERROR_UNKNOWN_CIPHER_ALGO", "Unknown cipher algorithm"},
    {"UnknownPbkdfAlgo", "TAVRIN_ERROR_UNKNOWN_PBKDF_ALGO", "Unknown PBKDF algorithm"},
    {"InvalidPassword", "TAVRIN_ERROR_INVALID_PASSWORD", "Invalid password"},
    {"InvalidNonce", "TAVRIN_ERROR_INVALID_NONCE", "Invalid nonce"},
    {"DecryptContent", "TAVRIN_ERROR_DECRYPT_CONTENT", "Decryption failed"},
    {"EncryptionFailed", "TAVRIN_ERROR_ENCRYPTION_FAILED", "Encryption failed"},
    {"UnsupportedCipherAlgorithm", "TAVRIN_ERROR_UNSUPPORTED_CIPHER_ALGORITHM", "Unsupported cipher algorithm"},
    {"PowerTooBig", "TAVRIN_ERROR_POWER_TOO_BIG", "Power value too big"},
    {"Base64Decoding", "TAVRIN_ERROR_BASE64_DECODING", "Base64 decoding failed"},
    {"DataConversion", "TAVRIN_ERROR_DATA_CONVERSION", "Data conversion failed"},
    {"JSONDecoding", "TAVRIN_ERROR_JSON_DECODING", "JSON decoding failed"},
    {"InvalidEncryptedFileFormat", "TAVRIN_ERROR_INVALID_ENCRYPTED_FILE_FORMAT", "Invalid encrypted file format"},
    {"CertificateDecryptData", "TAVRIN_ERROR_CERTIFICATE_DECRYPT_DATA", "Certificate decryption failed"},
    {"CertificateEncryptData", "TAVRIN_ERROR_CERTIFICATE_ENCRYPT_DATA", "Certificate encryption failed"},
    {"CertificatePrivateKeyExtract", "TAVRIN_ERROR_CERTIFICATE_PRIVATE_KEY_EXTRACT",
     "Certificate private key extraction failed"},
    {"CertificatePublicKeyExtract", "TAVRIN_ERROR_CERTIFICATE_PUBLIC_KEY_EXTRACT",
     "Certificate public key extraction failed"},
    {"CertificateAlgorithmNotSupported", "TAVRIN_ERROR_CERTIFICATE_ALGORITHM_NOT_SUPPORTED",
     "Certificate algorithm not supported"},
    {"RecipientCertificateNotFound", "TAVRIN_ERROR_NO_RECIPIENT_CERTIFICATE", "Recipient certificate not found"},
    {"CertificateIdentityNotFound", "TAVRIN_ERROR_CERTIFICATE_IDENTITY_NOT_FOUND", "Certificate identity not found"},
    {"NotAuthorizedToDecrypt", "TAVRIN_ERROR_NOT_AUTHORIZED_TO_DECRYPT", "Not authorized to decrypt"},
    {"CertificateImport", "TAVRIN_ERROR_CERTIFICATE_IMPORT", "Certificate import failed"},
    {"CertificateFormat", "TAVRIN_ERROR_CERTIFICATE_FORMAT", "Invalid certificate format"},
    {"CertificateWrongPassword", "TAVRIN_ERROR_CERTIFICATE_WRONG_PASSWORD", "Wrong certificate password"},
    {"CertificateDetail", "TAVRIN_ERROR_CERTIFICATE_DETAIL", "Certificate detail extraction failed"},
    {"CertificateCheckingUsage", "TAVRIN_ERROR_CERTIFICATE_CHECKING_USAGE", "Certificate usage check failed"},
    {"CertificateTrust", "TAVRIN_ERROR_CERTIFICATE_TRUST", "Certificate trust error"},
    {"CertificateNotFound", "TAVRIN_ERROR_CERTIFICATE_NOT_FOUND", "Certificate not found"},
    {"CertificateStoreInit", "TAVRIN_ERROR_CERTIFICATE_STORE_INIT", "Certificate store initialization failed"},
    {"CertificateP12ParseError", "TAVRIN_ERROR_CERTIFICATE_P12_PARSE", "P12/PFX parsing failed"},
    {"CertificateP12PasswordError", "TAVRIN_ERROR_CERTIFICATE_P12_PASSWORD", "Wrong P12 password"},
    {"CertificateX509ParseError", "TAVRIN_ERROR_CERTIFICATE_X509_PARSE", "X.509 certificate parsing failed"},
    {"CertificateExpired", "TAVRIN_ERROR_CERTIFICATE_EXPIRED", "Certificate expired"},
    {"TokenPcscNotAvailable", "TAVRIN_ERROR_TOKEN_PCSC_NOT_AVAILABLE", "PC/SC not available"},
    {"TokenConnectionFailed", "TAVRIN_ERROR_TOKEN_CONNECTION_FAILED", "Token connection failed"},
    {"TokenCommandFailed", "TAVRIN_ERROR_TOKEN_COMMAND_FAILED", "Token command failed"},
    {"TokenNotPiv", "TAVRIN_ERROR_TOKEN_NOT_PIV", "Token is not PIV compatible"},
    {"TokenInvalidData", "TAVRIN_ERROR_TOKEN_INVALID_DATA", "Invalid token data"},
    {"ApiNetworkError", "TAVRIN_ERROR_API_NETWORK", "Network error"},
    {"ApiInvalidResponse", "TAVRIN_ERROR_API_INVALID_RESPONSE", "Invalid API response"},
    {"ApiNotAuthenticated", "TAVRIN_ERROR_API_NOT_AUTHENTICATED", "Not authenticated"},
    {"ApiInvalidCredentials", "TAVRIN_ERROR_API_INVALID_CREDENTIALS", "Invalid credentials"},
    {"ApiUserAlreadyExists", "TAVRIN_ERROR_API_USER_ALREADY_EXISTS", "User already exists"},
    {"ApiEmailNotVerified", "TAVRIN_ERROR_API_EMAIL_NOT_VERIFIED", "Email not verified"},
    {"ApiTokenExpired", "TAVRIN_ERROR_API_TOKEN_EXPIRED", "Token expired"},
    {"ApiValidationError", "TAVRIN_ERROR_API_VALIDATION", "Validation error"},
    {"ApiAccountCreationFailed", "TAVRIN_ERROR_API_ACCOUNT_CREATION_FAILED", "Account creation failed"},
    {"ApiPasswordResetFailed", "TAVRIN_ERROR_API_PASSWORD_RESET_FAILED", "Password reset failed"},
    {"ApiInvalidResetCode", "TAVRIN_ERROR_API_INVALID_RESET_CODE", "Invalid reset code"},
    {"ApiPasswordChangeFailed", "TAVRIN_ERROR_API_PASSWORD_CHANGE_FAILED", "Password change failed"},
    {"ApiUnknownError", "TAVRIN_ERROR_API_UNKNOWN", "Unknown API error"},
    {"ApiTransferNotFound", "TAVRIN_ERROR_API_TRANSFER_NOT_FOUND", "Transfer not found"},
    {"ApiTransferNotAvailable", "TAVRIN_ERROR_API_TRANSFER_NOT_AVAILABLE", "Transfer not available"},
    {"ApiUploadExpired", "TAVRIN_ERROR_API_UPLOAD_EXPIRED", "Upload expired"},
    {"ApiInvalidChunkIndex", "TAVRIN_ERROR_API_INVALID_CHUNK_INDEX", "Invalid chunk index"},
    {"ApiIncompleteUpload", "TAVRIN_ERROR_API_INCOMPLETE_UPLOAD", "Incomplete upload"},
    {"ApiInvalidEncryptedFile", "TAVRIN_ERROR_API_INVALID_ENCRYPTED_FILE", "Invalid encrypted file"},
    {"ApiMaxFilesLimitReached", "TAVRIN_ERROR_API_MAX_FILES_LIMIT_REACHED", "Maximum files limit reached"},
    {"ApiStorageQuotaExceeded", "TAVRIN_ERROR_API_STORAGE_QUOTA_EXCEEDED", "Storage quota exceeded"},
    {"ApiNoSmsCredits", "TAVRIN_ERROR_API_NO_SMS_CREDITS", "No SMS credits"},
    {"ApiInvalidPhoneNumber", "TAVRIN_ERROR_API_INVALID_PHONE_NUMBER", "Invalid phone number"},
    {"ApiSmsSendingFailed", "TAVRIN_ERROR_API_SMS_SENDING_FAILED", "SMS sending failed"},
    {"UnsupportedPlatform", "TAVRIN_ERROR_UNSUPPORTED_PLATFORM", "Unsupported platform"},
    {"Io", "TAVRIN_ERROR_IO", "I/O error: {}"},
}};

const Entry& entry(ErrorKind kind) { return kTable[static_cast<std::size_t>(kind)]; }

}  // namespace

const char* get_error_key(const TavrinError& e) { return entry(e.kind()).key; }

const char* get_error_name(ErrorKind kind) { return entry(kind).name; }

std::string format_error_message(const TavrinError& e) {
    std::string msg = entry(e.kind()).message;
    if (auto pos = msg.find("{}"); pos != std::string::npos) msg.replace(pos, 2, e.text());
    return msg;
}

std::string format_error_debug(const TavrinError& e) {
    std::string out = entry(e.kind()).name;
    if (e.kind() == ErrorKind::Io || e.kind() == ErrorKind::UnexpectedNilValue) {
        out += "(\"";
        append_debug_escaped(out, e.text());
        out += "\")";
    }
    return out;
}

TavrinError convert_io_error(int os_error_code) {
    // system_category().message is thread-safe, unlike strerror.
    return TavrinError::io(std::system_category().message(os_error_code) + " (os error " +
                           std::to_string(os_error_code) + ")");
}

TavrinError convert_io_error(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return convert_io_error(ec.value());
    return TavrinError::io(ec.message());
}

TavrinError convert_io_error(const std::filesystem::filesystem_error& e) { return convert_io_error(e.code()); }

TavrinError io_error_text(std::string description) { return TavrinError::io(std::move(description)); }

TavrinError convert_json_error() { return TavrinError(ErrorKind::JSONDecoding); }

}  // namespace tavrin
