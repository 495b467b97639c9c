#include <nlohmann/json.hpp>

#include "format/tavrin_doc.hpp"
#include "util/utf8.hpp"

namespace tavrin {

Result<std::string> render_document(const TavrinDoc& doc) {
    // nlohmann's default json keeps object members in a std::map, so keys come
    // out in byte order, and dump(2) gives the indentation and escapes of the
    // format (non-ASCII written as is).
    nlohmann::json j = nlohmann::json::object();
    j["version"] = doc.version;
    j["fileName"] = doc.fileName;
    j["cipherAlgo"] = doc.cipherAlgo;
    if (doc.pbkdf) {
        nlohmann::json p = nlohmann::json::object();
        p["algorithm"] = doc.pbkdf->algorithm;
        p["rounds"] = doc.pbkdf->rounds;
        if (doc.pbkdf->memoryCost) p["memoryCost"] = *doc.pbkdf->memoryCost;
        if (doc.pbkdf->parallelism) p["parallelism"] = *doc.pbkdf->parallelism;
        j["pbkdf"] = std::move(p);
    }
    if (doc.salt) j["salt"] = *doc.salt;
    j["keyNonce"] = doc.keyNonce;
    j["keyTag"] = doc.keyTag;
    j["content"] = doc.content;
    j["encryptionMode"] = doc.encryptionMode;
    if (doc.kewc) {
        nlohmann::json k = nlohmann::json::object();
        k["me"] = doc.kewc->me ? nlohmann::json(*doc.kewc->me) : nlohmann::json(nullptr);
        k["recipient"] = doc.kewc->recipient;
        j["kewc"] = std::move(k);
    }
    j["streamingMode"] = doc.streamingMode.value_or(false);
    if (doc.chunkSize) j["chunkSize"] = *doc.chunkSize;
    if (doc.chunkTags) j["chunkTags"] = *doc.chunkTags;

    std::string out;
    try {
        out = j.dump(2);
    } catch (const nlohmann::json::exception&) {
        return fail(ErrorKind::DataConversion);  // a text that is not UTF-8
    }
    if (doc.streamingMode.value_or(false) && out.size() > HEADER_SCAN_LIMIT) return fail(ErrorKind::FileSizeTooBig);
    return out;
}

std::string document_file_name(const std::filesystem::path& plain_file) {
    // The last real component: "a/b.txt/" and "a/b.txt/." name "b.txt"; ".." names nothing.
    std::string last;
    for (const auto& part : plain_file) {
        std::string s = part.string();
        if (s.empty() || s == "." || part == plain_file.root_path() || part == plain_file.root_directory() ||
            part == plain_file.root_name())
            continue;
        last = std::move(s);
    }
    if (last.empty() || last == ".." || !is_valid_utf8(last)) return "file";
    return last;
}

}  // namespace tavrin
