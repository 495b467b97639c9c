/*
 * Uploads a file to the transfer service: as one multipart request up to kSingleUploadMaxBytes,
 * above that as a start request, one request per chunk and a finalize. The file's state is
 * recorded from its open descriptor and compared again after reading, so that bytes of two
 * versions are not sent as one file. Opening and reading go through the caller's FileJobRunner,
 * while requests are sent from the upload functions themselves. The upload id in the start reply
 * ties the chunks and the finalize together.
 */
#include "api/upload.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <type_traits>

#include <openssl/crypto.h>

#include "api/transfer.hpp"
#include "crypto/random.hpp"
#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace tavrin::api {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// What identifies one state of a file's content.
struct FileSnapshot {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    // Kept beside mtime because a program can set mtime back after a write, while the kernel moves
    // ctime on by itself.
    timespec ctime{};

    bool operator==(const FileSnapshot& o) const {
        // timespec has no equality operator of its own, so seconds and nanoseconds are compared
        // one by one.
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<FileSnapshot> snapshot_of(int fd) {
    struct stat st {};
    // Asking the descriptor rather than the path describes the file that is really open, even
    // after the path was renamed or replaced. Refusing a negative size keeps the later casts to
    // unsigned from turning it into a huge one.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return FileSnapshot{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// An open regular file and its state when opened.
struct OpenedFile {
    UniqueFd fd;
    FileSnapshot at_open;

    // False when the file is no longer what was opened: its bytes may mix
    // two versions.
    bool unchanged() const {
        // If the state can no longer be read, the file counts as changed.
        auto now = snapshot_of(fd.get());
        return now && *now == at_open;
    }
};

// Regular files only: a FIFO would block the open or the reads for ever, and
// a device has no size to announce.
Result<OpenedFile> open_regular(const std::filesystem::path& path) {
    auto fd = open_regular_file(path);
    if (!fd) return fail(ErrorKind::ReadingFileContent);
    auto snapshot = snapshot_of(fd->get());
    if (!snapshot) return fail(ErrorKind::ReadingFileContent);
    return OpenedFile{std::move(*fd), *snapshot};
}

// Runs `fn` through the caller's runner (in place without one) and gives its result.
template <class F>
auto on_file_thread(const FileJobRunner& runner, F fn) -> std::invoke_result_t<F> {
    // `fn` must return a Result, since a failure is made here too. The job refers to `out` and
    // `fn` on this stack, so the runner has to finish it before returning. A runner that returns
    // without running it leaves `out` empty, which is reported as a read failure.
    if (!runner) return fn();
    std::optional<std::invoke_result_t<F>> out;
    runner([&] { out.emplace(fn()); });
    if (!out) return fail(ErrorKind::ReadingFileContent);
    return std::move(*out);
}

// Reads until `want` bytes are in or the file ends; short reads do not end it.
Result<std::size_t> fill(int fd, char* buffer, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, buffer + got, want - got);
        if (n < 0) {
            // A signal arrived before any byte was read; nothing is lost by trying again.
            if (errno == EINTR) continue;
            return fail(ErrorKind::ReadingFileContent);
        }
        // End of file is no error here: the smaller count is returned, and callers compare it with
        // what they expected.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// "--boundary" CRLF and the start of the part's Content-Disposition line.
void append_part_start(std::string& out, std::string_view boundary, std::string_view name) {
    out += "--";
    out += boundary;
    out += kCrlf;
    out += "Content-Disposition: form-data; name=\"";
    // The quote around the name is left open: append_field closes it at once, append_file closes
    // it and goes on with the file name.
    out += name;
}

void append_field(std::string& out, std::string_view boundary, std::string_view name, std::string_view value) {
    append_part_start(out, boundary, name);
    out += '"';
    out += kCrlf;
    // The second line break makes the empty line that ends the part's headers. The one after the
    // value belongs to the next delimiter, not to the value.
    out += kCrlf;
    out += value;
    out += kCrlf;
}

void append_file(std::string& out, std::string_view boundary, std::string_view name, std::string_view file_name,
                 std::string_view bytes) {
    append_part_start(out, boundary, name);
    out += "\"; filename=\"";
    out += multipart_header_file_name(file_name);
    out += '"';
    out += kCrlf;
    out += "Content-Type: application/octet-stream";
    out += kCrlf;
    out += kCrlf;
    out += bytes;
    out += kCrlf;
}

void append_end(std::string& out, std::string_view boundary) {
    // The two dashes after the boundary mark the end of the whole body; without them the receiver
    // would expect another part.
    out += "--";
    out += boundary;
    out += "--";
    out += kCrlf;
}

// Must be given the same boundary the body was built with, or the receiver cannot find the parts.
std::string multipart_content_type(std::string_view boundary) {
    return "multipart/form-data; boundary=" + std::string(boundary);
}

}  // namespace

std::string upload_file_name(const std::filesystem::path& path) {
    // Only the last path component is sent, so no directory names leave the machine. A path such
    // as "/data/" has an empty one and gets the fallback, as does a name that is not UTF-8, which
    // JSON text in the start request could not carry.
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::string(kFallbackUploadName);
    return name;
}

// A fresh random boundary per request, so no part's content can forge one.
std::string new_multipart_boundary() { return generate_uuid_v4(); }

// The name stands inside a quoted header value: a raw quote would end it early, and a line break
// would start a new header line. a"b.txt goes out as a%22b.txt.
std::string multipart_header_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
            case '"':
                out += "%22";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string build_multipart_upload_body(std::string_view boundary, std::string_view file_bytes,
                                        std::string_view file_name, std::string_view recipient_email,
                                        std::string_view language) {
    std::string out;
    // Four boundaries: one for each of the three parts and one for the end. The fixed text comes
    // to 233 bytes, so 256 covers it, and the file's bytes are not copied again by a growing
    // string. This is only a size hint; escapes in the name may go past it.
    out.reserve(file_bytes.size() + file_name.size() + recipient_email.size() + language.size() + 4 * boundary.size() +
                256);
    append_field(out, boundary, "recipient_email", recipient_email);
    append_field(out, boundary, "language", language);
    append_file(out, boundary, "file", file_name, file_bytes);
    append_end(out, boundary);
    return out;
}

void write_multipart_chunk_body(std::string& out, std::string_view boundary, std::string_view upload_id,
                                std::uint64_t chunk_index, std::string_view chunk_bytes) {
    // The old content goes first, so none of the views passed in may point into `out`. Clearing
    // normally keeps the allocation, which lets a caller reuse one string for chunk after chunk.
    out.clear();
    std::string index = std::to_string(chunk_index);
    out.reserve(chunk_bytes.size() + upload_id.size() + 4 * boundary.size() + 256);
    append_field(out, boundary, "upload_id", upload_id);
    append_field(out, boundary, "chunk_index", index);
    append_file(out, boundary, "chunk", "chunk_" + index, chunk_bytes);
    append_end(out, boundary);
}

std::string build_multipart_chunk_body(std::string_view boundary, std::string_view upload_id, std::uint64_t chunk_index,
                                       std::string_view chunk_bytes) {
    std::string out;
    write_multipart_chunk_body(out, boundary, upload_id, chunk_index, chunk_bytes);
    return out;
}

std::uint64_t chunk_length(std::uint64_t file_size, std::uint64_t chunk_size, std::uint64_t index) {
    // Bounding the index first keeps the product below from overflowing, as it can then be at most
    // the file size. With 10 bytes in chunks of 4, indexes 0 to 2 give 4, 4 and 2, and index 3
    // stops here. With 8 bytes, index 2 passes this test and is caught by the start check instead.
    if (chunk_size == 0 || index >= file_size / chunk_size + 1) return 0;
    std::uint64_t start = index * chunk_size;
    if (start >= file_size) return 0;
    return std::min(chunk_size, file_size - start);
}

// No field is marked required, so that each absence is judged here: a missing id or total is an
// invalid reply, a missing chunk size means kDefaultChunkSize. A value of the wrong type counts as
// missing too.
Result<ChunkedUploadSession> read_chunked_session(std::string_view body, std::uint64_t file_size) {
    std::optional<std::string> id;
    std::optional<std::uint64_t> chunk_size;
    std::optional<std::uint64_t> total;
    const ServiceField fields[] = {
        {"upload_id", false, loose_text(id)},
        {"chunk_size", false, loose_integer(chunk_size)},
        {"total_chunks", false, loose_integer(total)},
    };
    if (auto read = read_transfer_body(body, fields); !read) return fail(read.error());
    if (!id) return fail(ErrorKind::ApiInvalidResponse);
    ChunkedUploadSession s;
    s.upload_id = std::move(*id);
    s.chunk_size = chunk_size.value_or(kDefaultChunkSize);
    // The chunk size sizes a buffer: a service must not be able to make it
    // empty or exhaust memory with it.
    if (s.chunk_size == 0 || s.chunk_size > kMaxChunkSize) return fail(ErrorKind::ApiInvalidResponse);
    if (!total) return fail(ErrorKind::ApiInvalidResponse);
    s.total_chunks = *total;
    // Fewer chunks would send a truncated file; more would send empty ones.
    std::uint64_t needed = file_size == 0 ? 0 : (file_size - 1) / s.chunk_size + 1;
    // The count is rounded up without adding to the file size, which could overflow: 10 bytes in
    // chunks of 4 need 9 / 4 + 1 = 3, and 8 bytes need 7 / 4 + 1 = 2. An empty file needs none.
    // Later offsets rely on this equality.
    if (s.total_chunks != needed) return fail(ErrorKind::ApiInvalidResponse);
    return s;
}

Result<UploadResponse> parse_upload_result(std::string_view body) {
    std::optional<bool> success;
    std::optional<std::string> id;
    std::optional<std::string> expires;
    std::optional<std::int64_t> used;
    const ServiceField info[] = {{"used", false, loose_integer(used)}};
    const ServiceField fields[] = {
        {"success", false, loose_boolean(success)},
        {"transfer_id", false, loose_text(id)},
        {"expires_at_iso", false, loose_text(expires)},
        members_field("storage_info", info),
    };
    if (auto read = read_transfer_body(body, fields); !read) return fail(read.error());
    // Tested before the id and expiry, so a refusal that carries neither is reported as
    // ApiUnknownError and not as a malformed reply.
    if (success != true) return fail(ErrorKind::ApiUnknownError);
    if (!id || !expires) return fail(ErrorKind::ApiInvalidResponse);
    UploadResponse out;
    out.transfer_id = std::move(*id);
    out.expires_at_iso = std::move(*expires);
    out.storage_used = used;
    return out;
}

Result<UploadResponse> upload_transfer_file(ApiClient& client, const std::filesystem::path& path,
                                            std::string_view recipient_email, std::string_view language,
                                            const FileJobRunner& run_file_job) {
    // Without a token the upload ends before the file is touched or anything is sent.
    if (!client.token()) return fail(ErrorKind::ApiNotAuthenticated);

    auto opened = on_file_thread(run_file_job, [&]() -> Result<OpenedFile> { return open_regular(path); });
    if (!opened) return fail(opened.error());
    const auto size = static_cast<std::uint64_t>(opened->at_open.size);
    // A file of exactly the limit still goes out in one request. The chunked path opens the file
    // anew and checks it against this size, so the descriptor held here is given up first. No
    // progress is reported on this route.
    if (size > kSingleUploadMaxBytes) {
        opened->fd.reset();
        return upload_file_chunked(client, path, size, recipient_email, language, {}, run_file_job);
    }

    auto data = on_file_thread(run_file_job, [&]() -> Result<std::string> {
        // One byte more than announced: a file that grew since its size was
        // taken must not go out cut.
        std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
        auto got = fill(opened->fd.get(), bytes.data(), bytes.size());
        // For a 5-byte file the buffer holds 6: reading 6 means it grew, reading 4 that it shrank.
        // A rewrite of the same length shows only in the snapshot.
        if (!got || *got != size || !opened->unchanged()) {
            // Wipes the file's content before the buffer is freed; a plain memset just before that
            // could be optimized away.
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return fail(ErrorKind::ReadingFileContent);
        }
        bytes.resize(*got);
        return bytes;
    });
    opened->fd.reset();
    if (!data) return fail(data.error());

    const std::string boundary = new_multipart_boundary();
    ApiRequest request;
    request.method = HttpMethod::Post;
    request.base = ApiBase::Protected;
    request.path = "/file_transfer_upload.php";
    request.content_type = multipart_content_type(boundary);
    request.body = build_multipart_upload_body(boundary, *data, upload_file_name(path), recipient_email, language);
    // The request body now has its own copy of the file. Swapping with an empty string releases
    // this one before the send, whereas clear() would normally keep the memory.
    std::string().swap(*data);

    auto response = client.send(request);
    if (auto checked = check_transfer_reply(response); !checked) return fail(checked.error());
    return parse_upload_result(response->body);
}

Result<UploadResponse> upload_file_chunked(ApiClient& client, const std::filesystem::path& path,
                                           std::uint64_t file_size, std::string_view recipient_email,
                                           std::string_view language, const UploadProgress& progress,
                                           const FileJobRunner& run_file_job) {
    const std::string name = upload_file_name(path);
    ChunkedUploadSession session;
    {
        JsonBody start;
        // The size announced here is what the reply's chunk count is checked against, and what the
        // file must still have when it is opened below.
        start.add("filename", name).add("filesize", file_size).add("recipient_email", recipient_email);
        auto response = client.post_json(ApiBase::Protected, "/chunked_upload_start.php", start);
        if (auto checked = check_transfer_reply(response); !checked) return fail(checked.error());
        auto s = read_chunked_session(response->body, file_size);
        if (!s) return fail(s.error());
        session = std::move(*s);
    }

    {
        auto opened = on_file_thread(run_file_job, [&]() -> Result<OpenedFile> {
            auto file = open_regular(path);
            // The path is opened only after the start request, so it may name another file by now.
            // One of a different size would not fit the chunks already agreed.
            if (file && static_cast<std::uint64_t>(file->at_open.size) != file_size) {
                return fail(ErrorKind::ReadingFileContent);
            }
            return file;
        });
        if (!opened) return fail(opened.error());
        // Lives only in this block, so the descriptor's owner is gone before the finalize request
        // is sent.
        const OpenedFile file = std::move(*opened);
        const int fd = file.fd.get();
        // One buffer for the file's bytes and one for the request body, both
        // reused for every chunk.
        const std::size_t largest = static_cast<std::size_t>(std::min(session.chunk_size, file_size));
        // A file smaller than one chunk gets a buffer of its own size. The memory starts
        // uninitialized, which is fine because only the bytes just read are handed on.
        auto buffer = std::make_unique_for_overwrite<char[]>(largest == 0 ? 1 : largest);
        std::string body;
        for (std::uint64_t i = 0; i < session.total_chunks; ++i) {
            const std::uint64_t want = chunk_length(file_size, session.chunk_size, i);
            // The product cannot overflow: read_chunked_session accepted just as many chunks as
            // the file needs, so each offset lies inside the file.
            const auto offset = static_cast<off_t>(i * session.chunk_size);
            auto got = on_file_thread(run_file_job, [&]() -> Result<std::size_t> {
                // Seeking to an absolute offset makes each chunk independent of where the previous
                // read stopped.
                if (::lseek(fd, offset, SEEK_SET) != offset) return fail(ErrorKind::ReadingFileContent);
                auto n = fill(fd, buffer.get(), static_cast<std::size_t>(want));
                // Checked after every chunk, so that a file rewritten while
                // it is sent stops the upload before its finalize.
                if (n && !file.unchanged()) return fail(ErrorKind::ReadingFileContent);
                return n;
            });
            if (!got) return fail(got.error());
            // The file shrank since its size was taken: stop rather than
            // hand the recipient a cut file.
            if (*got != want) return fail(ErrorKind::ReadingFileContent);

            const std::string boundary = new_multipart_boundary();
            write_multipart_chunk_body(body, boundary, session.upload_id, i, std::string_view(buffer.get(), *got));
            ApiRequest request;
            request.method = HttpMethod::Post;
            request.base = ApiBase::Protected;
            request.path = "/chunked_upload_chunk.php";
            request.content_type = multipart_content_type(boundary);
            request.body = std::move(body);
            auto response = client.send(request);
            // Takes the string back before any return or the next round, so that its allocation
            // serves the next chunk too.
            body = std::move(request.body);
            if (!response) return fail(response.error());
            // The body of an accepted chunk is not read.
            if (!is_success_status(response->status)) return fail(map_transfer_error_response(*response));
            // Counts accepted chunks: with four of them it reports 0.25, 0.5, 0.75 and 1.0. The
            // last value comes before the finalize, so 1.0 does not yet mean the transfer exists.
            if (progress) progress(static_cast<double>(i + 1) / static_cast<double>(session.total_chunks));
        }
    }

    // Reached only when every chunk was accepted; any earlier failure returns without finalizing.
    // An empty file has no chunks and comes straight here after its size check.
    JsonBody finish;
    finish.add("upload_id", session.upload_id).add("language", language).add("recipient_email", recipient_email);
    auto response = client.post_json(ApiBase::Protected, "/chunked_upload_finalize.php", finish);
    if (auto checked = check_transfer_reply(response); !checked) return fail(checked.error());
    return parse_upload_result(response->body);
}

}  // namespace tavrin::api
