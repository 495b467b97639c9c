// Uploads one file to a service endpoint and reports the result; driven by
// upload_memory.sh, which measures its peak memory.
#include <cstdio>
#include <cstring>
#include <string>

#include "api/upload.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s AUTH_BASE CA_FILE FILE\n", argv[0]);
        return 2;
    }
    tavrin::api::ServiceEndpoint endpoint;
    endpoint.auth_base = argv[1];
    endpoint.transport.ca_file = argv[2];
    // The local service accepts any bearer token.
    auto client = tavrin::api::create_api_client_with_token("bench.token.x", endpoint);
    auto r = tavrin::api::upload_transfer_file(client, argv[3], "bench@example.org", "en");
    if (!r) {
        std::fprintf(stderr, "upload failed: %s\n", tavrin::get_error_key(r.error()));
        return 1;
    }
    std::printf("%s\n", r->transfer_id.c_str());
    return 0;
}
