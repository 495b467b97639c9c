/*
 * Keeps one optional endpoint override for the whole process in a function-local static, which the
 * setter replaces and the getter exposes by reference.
 */
#include "gui/dispatch/service_endpoint.hpp"

namespace corvalen::gui {

namespace {
std::optional<ServiceEndpointOverride>& slot() {
    static std::optional<ServiceEndpointOverride> value;
    return value;
}
}  // namespace

void set_service_endpoint_override(ServiceEndpointOverride value) { slot() = std::move(value); }

const std::optional<ServiceEndpointOverride>& service_endpoint_override() { return slot(); }

}  // namespace corvalen::gui
