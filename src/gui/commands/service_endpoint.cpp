/*
 * Keeps one process-wide endpoint override and passes it on to the API client as its default. The
 * setter updates both, and the getter gives an empty optional until the setter has run.
 */
#include "gui/commands/service_endpoint.hpp"

#include "api/client.hpp"

namespace corvalen::gui {

namespace {
std::optional<ServiceEndpointOverride>& slot() {
    static std::optional<ServiceEndpointOverride> value;
    return value;
}
}  // namespace

void set_service_endpoint_override(ServiceEndpointOverride value) {
    // Clients built with the default endpoint (every command's) follow it.
    tavrin::api::ServiceEndpoint endpoint;
    endpoint.auth_base = value.api_base;
    if (value.ca_file) endpoint.transport.ca_file = *value.ca_file;
    tavrin::api::set_default_service_endpoint(std::move(endpoint));
    // Moved last, as the lines above still read value.
    slot() = std::move(value);
}

const std::optional<ServiceEndpointOverride>& service_endpoint_override() { return slot(); }

}  // namespace corvalen::gui
