#pragma once

// The reply records as the page receives them: JSON text written straight
// from the records by their field tables (reply_fields.hpp), every key in
// table order, absent optional values as null.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dispatch/reply_fields.hpp"

namespace corvalen::gui {

namespace reply_writing {

void write(std::string& out, std::string_view text);
void write(std::string& out, std::nullptr_t);
void write(std::string& out, const VeduzSettings& settings);
void write(std::string& out, const tavrin::CertificateDetail& certificate);
void write(std::string& out, const ListedCertificate& certificate);
void write(std::string& out, const UserProfile& profile);
void write(std::string& out, const KeptAnswer& answer);
// Exactly bool and the integers: a new member type must not pass through a
// conversion.
template <std::same_as<bool> Bool>
void write(std::string& out, Bool value);
template <std::integral Int>
requires(!std::same_as<Int, bool>) void write(std::string& out, Int value);
template <class T>
void write(std::string& out, const std::optional<T>& value);
template <class T>
void write(std::string& out, const std::vector<T>& values);
template <HasReplyFields Record>
void write(std::string& out, const Record& record);

template <std::same_as<bool> Bool>
void write(std::string& out, Bool value) {
    out += value ? "true" : "false";
}

template <std::integral Int>
requires(!std::same_as<Int, bool>) void write(std::string& out, Int value) { out += std::to_string(value); }

template <class T>
void write(std::string& out, const std::optional<T>& value) {
    if (value) {
        write(out, *value);
    } else {
        out += "null";
    }
}

template <class T>
void write(std::string& out, const std::vector<T>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        write(out, values[i]);
    }
    out += ']';
}

// A member's key, as JSON text; keys are plain ASCII names.
void write_key(std::string& out, std::string_view key, bool first);

template <HasReplyFields Record>
void write(std::string& out, const Record& record) {
    out += '{';
    bool first = true;
    visit_reply(record, [&](std::string_view key, const auto& value) {
        write_key(out, key, first);
        write(out, value);
        first = false;
    });
    out += '}';
}

}  // namespace reply_writing

namespace reply_writing {

// The longest text write() can make of a value. A reply is written into one
// block of that size: a buffer grown on the way is freed with what it held
// (a generated password) still in it.
std::size_t longest(std::string_view text);
std::size_t longest(std::nullptr_t);
std::size_t longest(const VeduzSettings& settings);
std::size_t longest(const tavrin::CertificateDetail& certificate);
std::size_t longest(const ListedCertificate& certificate);
std::size_t longest(const UserProfile& profile);
template <class T>
std::size_t longest(const std::optional<T>& value);
template <class T>
std::size_t longest(const std::vector<T>& values);
template <HasReplyFields Record>
std::size_t longest(const Record& record);

template <std::same_as<bool> Bool>
std::size_t longest(Bool) {
    return 5;
}
template <std::integral Int>
requires(!std::same_as<Int, bool>) std::size_t longest(Int) { return 20; }
template <class T>
std::size_t longest(const std::optional<T>& value) {
    return value ? longest(*value) : 4;
}
template <class T>
std::size_t longest(const std::vector<T>& values) {
    std::size_t n = 2;
    for (const T& v : values) n += longest(v) + 1;
    return n;
}
template <HasReplyFields Record>
std::size_t longest(const Record& record) {
    std::size_t n = 2;
    visit_reply(record, [&](std::string_view key, const auto& value) { n += longest(key) + 2 + longest(value); });
    return n;
}

}  // namespace reply_writing

// The JSON text of a reply record (or of null or a number).
template <class T>
std::string reply_text(const T& value) {
    std::string out;
    out.reserve(reply_writing::longest(value));
    reply_writing::write(out, value);
    return out;
}

// The kept jobs the page signed in as `account` may see, as JSON text (see
// KeptJobs::take).
std::string kept_jobs_text(KeptJobs& kept, std::string_view account);

}  // namespace corvalen::gui
