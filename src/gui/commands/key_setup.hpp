#pragma once

// Certificate-mode key set-up of the encryption command: a random content key
// wrapped for the sender's identity and/or the chosen recipient.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certs/certificate_store.hpp"
#include "format/key_records.hpp"
#include "gui/commands/encrypt_commands.hpp"
#include "gui/commands/result.hpp"
#include "gui/commands/settings_commands.hpp"
#include "util/secure_buffer.hpp"

namespace corvalen::gui {

struct WrappedContentKey {
    tavrin::SecretBytes content_key;  // 32 bytes
    tavrin::KewcConfig kewc;
};

using StoreOpener = std::function<tavrin::Result<std::unique_ptr<tavrin::CertificateStore>>()>;

std::expected<WrappedContentKey, CommandError> wrap_content_key(const VeduzSettings& settings,
                                                                const std::optional<CertificateParams>& params);
// The same over a store of the caller's choosing.
std::expected<WrappedContentKey, CommandError> wrap_content_key(const VeduzSettings& settings,
                                                                const std::optional<CertificateParams>& params,
                                                                const StoreOpener& open_store);

// The first identity named by serial number and common name (byte for byte);
// the others are released with the list.
std::optional<tavrin::CertificateIdentity> find_sender_identity(std::vector<tavrin::CertificateIdentity> identities,
                                                                std::string_view serial_number,
                                                                std::string_view common_name);

CommandError map_wrap_error(const tavrin::TavrinError& e);

}  // namespace corvalen::gui
