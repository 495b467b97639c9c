/*
 * Checks the text that render_document makes of a TavrinDoc byte for byte, since
 * find_header_end_in and parse_document have to read the same layout again. Two builders supply a
 * password document in one piece and a certificate document in chunks, and the tests alter single
 * fields of them. Expected bytes come from literals and from Python's json module, which receives
 * the fields as source text built by py_value. Further tests cover reading back, the refusal of
 * bad UTF-8 and of overlong chunked headers, and the choice of the stored file name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/tavrin_doc.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Twenty-four Base64 characters, the length that 16 bytes encode to. In a rendered tag list, 4
// spaces, 2 quotes, a comma and a newline come on top, which gives the 32 bytes per tag that the
// scan window test counts on.
const std::string kTag = "AAAAAAAAAAAAAAAAAAAAAA==";

TavrinDoc password_one_piece() {
    TavrinDoc d;
    d.version = "1.0";
    d.fileName = "report.pdf";
    d.cipherAlgo = "AES-GCM_AAD_256";
    // The last two members stay empty, so the writer must leave memoryCost and parallelism out of
    // the text.
    d.pbkdf = PbkdfConfig{"PBKDF2", 1'000'000, {}, {}};
    d.salt = "MDEyMzQ1Njc4OWFiY2RlZg==";
    d.keyNonce = "AAECAwQFBgcICQoL";
    d.keyTag = kTag;
    d.content = "aGVsbG8=";
    d.encryptionMode = "PASSWORD";
    d.streamingMode = false;
    return d;
}

// Leaves pbkdf, salt, keyTag and content unset, so the rendered text shows how a missing optional
// differs from an empty string. A count of 0 gives a chunkTags list that is present but empty.
TavrinDoc certificate_chunked(std::size_t tags) {
    TavrinDoc d;
    d.version = "1.0";
    d.fileName = "video.mkv";
    d.cipherAlgo = "CHACHA20-POLY1305";
    d.keyNonce = "AAECAwQFBgcICQoL";
    d.encryptionMode = "CERTIFICATE";
    d.kewc = KewcConfig{std::nullopt, "cmVjaXBpZW50"};
    d.streamingMode = true;
    d.chunkSize = 1'048'576;
    d.chunkTags = std::vector<std::string>(tags, kTag);
    return d;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// render the caller carries on with an empty string instead of reading a result that is not there.
std::string render_ok(const TavrinDoc& d) {
    auto r = render_document(d);
    EXPECT_TRUE(r.has_value());
    return r.value_or("");
}

// A Python string literal holding exactly these bytes.
std::string py_str(const std::string& s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "bytes.fromhex('";
    // The unsigned type keeps the shifted value in 0 to 15: byte 0xC3 gives indexes 12 and 3, so
    // "c3", where a signed char could give a negative index. Hex also spares the script from
    // escaping quotes, backslashes and line ends.
    for (unsigned char c : s) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out + "').decode('utf-8')";
}

// Builds a Python dict literal from the fields themselves, not from rendered text, so both
// serializers start from the same input. Member order does not matter because json.dumps sorts the
// keys, and Python accepts the comma left after the last member.
std::string py_value(const TavrinDoc& d) {
    std::string o = "{";
    auto member = [&](const char* key, const std::string& value) {
        o += "'" + std::string(key) + "': " + value + ", ";
    };
    member("version", py_str(d.version));
    member("fileName", py_str(d.fileName));
    member("cipherAlgo", py_str(d.cipherAlgo));
    if (d.pbkdf) {
        std::string p =
            "{'algorithm': " + py_str(d.pbkdf->algorithm) + ", 'rounds': " + std::to_string(d.pbkdf->rounds);
        if (d.pbkdf->memoryCost) p += ", 'memoryCost': " + std::to_string(*d.pbkdf->memoryCost);
        if (d.pbkdf->parallelism) p += ", 'parallelism': " + std::to_string(*d.pbkdf->parallelism);
        member("pbkdf", p + "}");
    }
    if (d.salt) member("salt", py_str(*d.salt));
    member("keyNonce", py_str(d.keyNonce));
    member("keyTag", py_str(d.keyTag));
    member("content", py_str(d.content));
    member("encryptionMode", py_str(d.encryptionMode));
    // A missing kewc is left out altogether, but a missing me inside it becomes None, which
    // json.dumps prints as null.
    if (d.kewc)
        member("kewc", "{'me': " + (d.kewc->me ? py_str(*d.kewc->me) : "None") +
                           ", 'recipient': " + py_str(d.kewc->recipient) + "}");
    // An unset streamingMode is expected as false and not as a missing member. The control
    // document in the Python comparison depends on this.
    member("streamingMode", d.streamingMode.value_or(false) ? "True" : "False");
    if (d.chunkSize) member("chunkSize", std::to_string(*d.chunkSize));
    if (d.chunkTags) {
        std::string t = "[";
        for (const auto& tag : *d.chunkTags) t += py_str(tag) + ", ";
        member("chunkTags", t + "]");
    }
    return o + "}";
}

}  // namespace

TEST(DocWriter, PasswordOnePieceExactText) {
    // Keys come out sorted by name, not in the order the builder sets them, and the text ends at
    // the closing brace without a newline.
    EXPECT_EQ(render_ok(password_one_piece()),
              "{\n"
              "  \"cipherAlgo\": \"AES-GCM_AAD_256\",\n"
              "  \"content\": \"aGVsbG8=\",\n"
              "  \"encryptionMode\": \"PASSWORD\",\n"
              "  \"fileName\": \"report.pdf\",\n"
              "  \"keyNonce\": \"AAECAwQFBgcICQoL\",\n"
              "  \"keyTag\": \"AAAAAAAAAAAAAAAAAAAAAA==\",\n"
              "  \"pbkdf\": {\n"
              "    \"algorithm\": \"PBKDF2\",\n"
              "    \"rounds\": 1000000\n"
              "  },\n"
              "  \"salt\": \"MDEyMzQ1Njc4OWFiY2RlZg==\",\n"
              "  \"streamingMode\": false,\n"
              "  \"version\": \"1.0\"\n"
              "}");

    TavrinDoc argon = password_one_piece();
    argon.pbkdf = PbkdfConfig{"ARGON2id", 32, 12, 2};
    std::string text = render_ok(argon);
    EXPECT_NE(text.find("  \"pbkdf\": {\n"
                        "    \"algorithm\": \"ARGON2id\",\n"
                        "    \"memoryCost\": 12,\n"
                        "    \"parallelism\": 2,\n"
                        "    \"rounds\": 32\n"
                        "  },\n"),
              std::string::npos)
        << text;
}

TEST(DocWriter, CertificateChunkedExactText) {
    // Three kinds of absence meet here: me is written as null, pbkdf and salt have no line, and
    // the empty content and keyTag are written as "".
    EXPECT_EQ(render_ok(certificate_chunked(2)),
              "{\n"
              "  \"chunkSize\": 1048576,\n"
              "  \"chunkTags\": [\n"
              "    \"AAAAAAAAAAAAAAAAAAAAAA==\",\n"
              "    \"AAAAAAAAAAAAAAAAAAAAAA==\"\n"
              "  ],\n"
              "  \"cipherAlgo\": \"CHACHA20-POLY1305\",\n"
              "  \"content\": \"\",\n"
              "  \"encryptionMode\": \"CERTIFICATE\",\n"
              "  \"fileName\": \"video.mkv\",\n"
              "  \"kewc\": {\n"
              "    \"me\": null,\n"
              "    \"recipient\": \"cmVjaXBpZW50\"\n"
              "  },\n"
              "  \"keyNonce\": \"AAECAwQFBgcICQoL\",\n"
              "  \"keyTag\": \"\",\n"
              "  \"streamingMode\": true,\n"
              "  \"version\": \"1.0\"\n"
              "}");
    std::string empty_tags = render_ok(certificate_chunked(0));
    // An empty list stays on one line, with no break between the brackets.
    EXPECT_NE(empty_tags.find("\n  \"chunkTags\": [],\n"), std::string::npos) << empty_tags;
}

// With neither chunkSize nor chunkTags present, cipherAlgo sorts first even when the content is
// empty. A chunked document starts with chunkSize instead.
TEST(DocWriter, EmptyInputDocumentStartsWithCipherAlgo) {
    TavrinDoc d = password_one_piece();
    d.content = "";
    EXPECT_TRUE(render_ok(d).starts_with("{\n  \"cipherAlgo\": "));
}

// An independent serializer (Python's json with sorted keys, two-space
// indentation and non-ASCII left as is) must give the same bytes.
TEST(DocWriter, MatchesPythonSortedIndentedJson) {
    std::string tmpl = (fs::temp_directory_path() / "doc_writer_XXXXXX").string();
    // mkdtemp replaces the six X characters inside the buffer, so tmpl names the real folder only
    // after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    fs::path dir = tmpl;

    std::vector<TavrinDoc> docs;
    docs.push_back(password_one_piece());
    docs.push_back(certificate_chunked(3));
    docs.push_back(certificate_chunked(0));
    TavrinDoc odd = password_one_piece();
    static const char kOddName[] = "q\"b\\s/ \b\f\n\r\t\x01\x1f\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \0end";
    // The length is passed explicitly because the name has a NUL before "end", where a plain C
    // string would stop. Subtracting 1 drops just the literal's own terminator.
    odd.fileName = std::string(kOddName, sizeof kOddName - 1);
    // Takes rounds to the largest unsigned 32-bit value. The memoryCost of 0 is a present value,
    // so it must be written and not treated as missing.
    odd.pbkdf = PbkdfConfig{"ARGON2id", 4'294'967'295u, 0, 2};
    odd.kewc = KewcConfig{"m\xC3\xA9", "m\xC3\xA9"};
    docs.push_back(odd);
    TavrinDoc control;
    for (int c = 0; c < 0x20; ++c) control.fileName += static_cast<char>(c);
    control.chunkSize = -1;  // writers never do this; the form still holds
    docs.push_back(control);

    std::string script = "import json, sys\nok = True\n";
    for (std::size_t i = 0; i < docs.size(); ++i) {
        fs::path out = dir / ("doc" + std::to_string(i) + ".json");
        std::string text = render_ok(docs[i]);
        std::ofstream(out, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        script += "want = json.dumps(" + py_value(docs[i]) +
                  ", indent=2, sort_keys=True, ensure_ascii=False).encode('utf-8')\n"
                  "got = open('" +
                  out.string() +
                  "', 'rb').read()\n"
                  "if want != got:\n"
                  "    ok = False\n"
                  "    print('doc " +
                  std::to_string(i) + "', repr(want), repr(got))\n";
    }
    script += "sys.exit(0 if ok else 1)\n";
    fs::path py = dir / "check.py";
    std::ofstream(py) << script;
    // Standard error joins the pipe so that a Python traceback shows up in the failure message
    // too.
    std::string cmd = "/usr/bin/python3 " + py.string() + " 2>&1";
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // The output has been read to its end by now, so Python is not cut off while printing. A
    // nonzero status stands for a mismatch as well as for a script that could not run.
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    fs::remove_all(dir);
}

TEST(DocWriter, WrittenDocumentsReadBack) {
    for (const TavrinDoc& d : {password_one_piece(), certificate_chunked(5)}) {
        auto back = parse_document(render_ok(d));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, d);
        // The header scan ends exactly at the written closing brace.
        std::string text = render_ok(d);
        // The appended bytes begin with a brace and a quote, so a scan that ran on past the header
        // or looked for the last brace would report another position.
        EXPECT_EQ(find_header_end_in(text + "}\"{payload"), text.size());
    }
    TavrinDoc sender_only = certificate_chunked(1);
    sender_only.kewc = KewcConfig{"same", "same"};
    EXPECT_EQ(parse_document(render_ok(sender_only))->kewc, sender_only.kewc);
}

TEST(DocWriter, RefusesTextThatIsNotUtf8) {
    TavrinDoc d = password_one_piece();
    // The byte 0xFF cannot occur anywhere in valid UTF-8.
    d.fileName = "bad\xFF";
    auto r = render_document(d);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), TavrinError(ErrorKind::DataConversion));
}

// A chunked header that ends past the scan window could never be found again,
// so it is refused rather than written.
TEST(DocWriter, RefusesChunkedHeaderBeyondScanWindow) {
    std::size_t base = render_ok(certificate_chunked(1)).size();
    // Each further tag adds one 32-byte line.
    std::size_t fits = 1 + (HEADER_SCAN_LIMIT - base) / 32;
    auto at_limit = render_document(certificate_chunked(fits));
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_LE(at_limit->size(), HEADER_SCAN_LIMIT);
    EXPECT_GT(at_limit->size() + 32, HEADER_SCAN_LIMIT);
    EXPECT_EQ(find_header_end_in(*at_limit + "payload"), at_limit->size());

    auto over = render_document(certificate_chunked(fits + 1));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), TavrinError(ErrorKind::FileSizeTooBig));

    // One-piece documents are read whole and may be longer.
    TavrinDoc big = password_one_piece();
    big.content = std::string(4'194'304, 'A');
    EXPECT_TRUE(render_document(big).has_value());
}

// The name is the last real component of the path, with a trailing slash or "/." ignored. Where no
// such component exists, or it is not valid UTF-8, the name becomes "file"; render_document would
// refuse the invalid bytes.
TEST(DocWriter, FileNameOfPlainFile) {
    struct Case {
        const char* path;
        const char* name;
    };
    for (const Case& c : {
             Case{"/home/u/report.pdf", "report.pdf"},
             Case{"report.tar.gz", "report.tar.gz"},
             Case{"dir/.hidden", ".hidden"},
             Case{"dir/name/", "name"},
             Case{"dir/name/.", "name"},
             Case{"dir/..", "file"},
             Case{"/", "file"},
             Case{"", "file"},
             Case{"dir/caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
             Case{"dir/bad\xFF.txt", "file"},
         }) {
        EXPECT_EQ(document_file_name(c.path), c.name) << c.path;
    }
}
