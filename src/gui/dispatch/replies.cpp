/*
 * Writes reply records as JSON text appended to one growing string, and works out beforehand how
 * long that text can get. Settings are written field by field, while certificates and profiles are
 * first built as JSON trees and then dumped. The `longest` functions must never give less than
 * `write` produces, because `reply_text` reserves that much and relies on the buffer not being
 * reallocated.
 */
#include "gui/dispatch/replies.hpp"

#include "certs/certificate_json.hpp"
#include "gui/commands/settings_record.hpp"
#include "util/json_writer.hpp"
#include "util/text_escape.hpp"

namespace corvalen::gui::reply_writing {

namespace {

// The core's small records keep their own JSON forms.
void write_tree(std::string& out, const nlohmann::ordered_json& tree) {
    // Compact output, with non-ASCII text left as UTF-8. The `replace` handler puts U+FFFD in
    // place of invalid UTF-8, where the default handler would throw.
    out += tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void write_setting(std::string& out, const std::string& v) { write(out, std::string_view(v)); }
void write_setting(std::string& out, const std::optional<std::string>& v) { write(out, v); }
void write_setting(std::string& out, const tavrin::StorageType& v) { write_tree(out, tavrin::storage_type_to_json(v)); }
// Limited to exactly `bool`, so a settings field of some new type fails to compile instead of
// quietly converting to true or false.
template <std::same_as<bool> Bool>
void write_setting(std::string& out, Bool v) {
    write(out, v);
}

}  // namespace

void write(std::string& out, std::string_view text) { tavrin::append_json_string(out, text); }

void write(std::string& out, std::nullptr_t) { out += "null"; }

// Puts the comma before each key but the first: key `a` gives `"a":`, and a following `b` gives
// `,"b":`.
void write_key(std::string& out, std::string_view key, bool first) {
    if (!first) out += ',';
    tavrin::append_json_string(out, key);
    out += ':';
}

void write(std::string& out, const VeduzSettings& s) {
    out += '{';
    bool first = true;
    visit_settings_fields(s, [&](std::string_view key, const auto& member) {
        write_key(out, key, first);
        write_setting(out, member);
        first = false;
    });
    out += '}';
}

void write(std::string& out, const tavrin::CertificateDetail& certificate) {
    write_tree(out, tavrin::certificate_detail_to_json(certificate));
}

void write(std::string& out, const ListedCertificate& certificate) {
    auto tree = tavrin::certificate_detail_to_json(certificate.detail);
    // The key appears only when the flag is set; for other certificates it is left out, not
    // written as false.
    if (certificate.keyLocked) tree["keyLocked"] = true;
    write_tree(out, tree);
}

void write(std::string& out, const UserProfile& profile) { write_tree(out, tavrin::api::to_json(profile)); }

// With `json` set the text is already JSON and goes in as it stands; otherwise it is a plain
// message and is quoted and escaped.
void write(std::string& out, const KeptAnswer& answer) {
    if (answer.json) {
        out += answer.text;
    } else {
        write(out, answer.text);
    }
}

// The 2 is for the quotes: `abc`, which needs no escaping, counts as 5.
std::size_t longest(std::string_view text) { return tavrin::escaped_size(text, tavrin::EscapeForm::Json) + 2; }

std::size_t longest(std::nullptr_t) { return 4; }

namespace {

// Records written as trees hold no secret: their length is what they write.
template <class T>
std::size_t written_size(const T& value) {
    // Measures by writing the value in full to a scratch string, so such a record is written twice
    // for each reply.
    std::string out;
    write(out, value);
    return out.size();
}

}  // namespace

std::size_t longest(const VeduzSettings& settings) { return written_size(settings); }
std::size_t longest(const tavrin::CertificateDetail& certificate) { return written_size(certificate); }
std::size_t longest(const ListedCertificate& certificate) { return written_size(certificate); }
std::size_t longest(const UserProfile& profile) { return written_size(profile); }

}  // namespace corvalen::gui::reply_writing

namespace corvalen::gui {

// The callback gets the size bound along with the jobs and reserves it before writing, as
// `reply_text` does with `longest`.
std::string kept_jobs_text(KeptJobs& kept, std::string_view account) {
    return kept.take(account, [](const KeptJobsReply& reply, std::size_t size_bound) {
        std::string out;
        out.reserve(size_bound);
        reply_writing::write(out, reply);
        return out;
    });
}

}  // namespace corvalen::gui
