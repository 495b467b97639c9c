// Build-time tool: compresses the built page's files with Brotli and writes
// them as a C++ source holding the embedded web asset table.
//   embed_assets <dist-folder> <output.cpp>
#include "byte_array.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool compress(const std::string& in, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return false;
    }
    out.resize(size);
    return true;
}

std::string script_hash(const std::string& content) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <dist-folder> <output.cpp>\n";
        return 2;
    }
    const fs::path dist = argv[1];
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string path = "/";
        path += fs::relative(it->path(), dist).generic_string();
        paths.push_back(std::move(path));
    }
    if (ec || std::find(paths.begin(), paths.end(), "/index.html") == paths.end()) {
        std::cerr << "embed_assets: " << dist << " holds no built page (index.html missing)\n";
        return 1;
    }
    std::sort(paths.begin(), paths.end());

    std::ostringstream src;
    src << "// Generated at build time from the built page; do not edit.\n"
        << "#include \"gui/shell/web_assets.hpp\"\n\nnamespace corvalen::gui {\n\nnamespace {\n\n";
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string content = read_file(dist / paths[i].substr(1));
        std::string packed;
        if (!compress(content, packed)) {
            std::cerr << "embed_assets: cannot compress " << paths[i] << "\n";
            return 1;
        }
        if (paths[i].ends_with(".js")) hashes.push_back(script_hash(content));
        src << "// " << paths[i] << ": " << content.size() << " bytes, " << packed.size() << " compressed\n"
            << "const unsigned char kAsset" << i << "[] = {";
        corvalen::tools::write_byte_list(src, packed);
        src << "};\n\n";
    }
    src << "const WebAsset kEntries[] = {\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        src << "    {" << cpp_string(paths[i]) << ", kAsset" << i << ", sizeof kAsset" << i << "},\n";
    }
    src << "};\n\nconst std::string_view kScriptHashes[] = {\n";
    for (const auto& h : hashes) src << "    " << cpp_string(h) << ",\n";
    if (hashes.empty()) src << "    \"\",\n";
    src << "};\n\n}  // namespace\n\n"
        << "const WebAssetTable& embedded_assets() {\n"
        << "    static const WebAssetTable table{std::span<const WebAsset>(kEntries), "
        << "std::span<const std::string_view>(kScriptHashes, " << hashes.size() << ")};\n"
        << "    return table;\n}\n\n}  // namespace corvalen::gui\n";

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << src.str();
    return out.good() ? 0 : 1;
}
