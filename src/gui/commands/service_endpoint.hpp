#pragma once

#include <optional>
#include <string>

namespace corvalen::gui {

// A service base and trust anchors that replace the built-in ones. Only the
// test host sets it; the released program never does and verifies TLS against
// the system's trust store.
struct ServiceEndpointOverride {
    std::string api_base;                // the auth base, e.g. "https://127.0.0.1:8443/auth/api"
    std::optional<std::string> ca_file;  // PEM file of the CA to trust instead
};

// Set once at start, before any command runs; it also becomes the service
// client's default endpoint, so clients built without one use it.
void set_service_endpoint_override(ServiceEndpointOverride value);
// The override, or none in the released program. Read by the account and
// transfer commands when they build their service client.
const std::optional<ServiceEndpointOverride>& service_endpoint_override();

}  // namespace corvalen::gui
