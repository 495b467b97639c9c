#include "format/tavrin_doc.hpp"

#include <array>
#include <cstring>
#include <limits>

#include "util/utf8.hpp"

// A strict reader written for the document format. General JSON libraries keep
// the last of two equal keys, know nothing of the array form and validate
// UTF-8 inside values they are told to ignore; this reader does none of that.
// Unknown values are skipped with an explicit stack, so nesting depth is only
// bounded by memory, never by the call stack.

namespace tavrin {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An integer token: sign and digits, no fraction or exponent allowed.
struct IntToken {
    bool negative = false;
    std::string_view digits;
};

class Reader {
public:
    explicit Reader(std::string_view in) : p_(in.data()), end_(in.data() + in.size()) {}

    void skip_ws() {
        while (p_ < end_ && is_ws(*p_)) ++p_;
    }
    bool at_end() const { return p_ == end_; }
    // The next byte, or 0 at the end (0 never starts a valid token).
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    bool consume(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    // A string at the current position. With `out`, escapes are decoded and
    // the text must be valid UTF-8; without, it is only scanned.
    bool string(std::string* out) {
        if (!consume('"')) return false;
        const char* run = p_;
        for (;;) {
            if (p_ >= end_) return false;
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"' || c == '\\' || c < 0x20) {
                if (out) out->append(run, p_);
                if (c < 0x20) return false;
                if (c == '"') {
                    ++p_;
                    break;
                }
                ++p_;
                if (!escape(out)) return false;
                run = p_;
                continue;
            }
            ++p_;
        }
        return !out || is_valid_utf8(*out);
    }

    // Any JSON value, dropped. Iterative: `stack` holds the open containers.
    bool skip_value() {
        std::vector<char> stack;
        for (;;) {
            skip_ws();
            // A value.
            char c = peek();
            if (c == '{' || c == '[') {
                ++p_;
                skip_ws();
                char close = c == '{' ? '}' : ']';
                if (consume(close)) {
                    // Empty container: a complete value.
                } else {
                    stack.push_back(close);
                    if (close == '}' && !member_key()) return false;
                    continue;
                }
            } else if (c == '"') {
                if (!string(nullptr)) return false;
            } else if (c == 't') {
                if (!literal("true")) return false;
            } else if (c == 'f') {
                if (!literal("false")) return false;
            } else if (c == 'n') {
                if (!literal("null")) return false;
            } else if (c == '-' || is_digit(c)) {
                if (!number(nullptr)) return false;
            } else {
                return false;
            }
            // After a complete value: close containers or move to the next element.
            for (;;) {
                if (stack.empty()) return true;
                skip_ws();
                if (consume(',')) {
                    if (stack.back() == '}' && !member_key()) return false;
                    break;
                }
                if (!consume(stack.back())) return false;
                stack.pop_back();
            }
        }
    }

    // A number. With `out`, it must be an integer and its sign and digits are
    // handed back; without, any JSON number is accepted.
    bool number(IntToken* out) {
        bool negative = consume('-');
        const char* digits = p_;
        if (consume('0')) {
            // A single leading zero.
        } else if (is_digit(peek())) {
            while (is_digit(peek())) ++p_;
        } else {
            return false;
        }
        std::string_view int_digits(digits, static_cast<std::size_t>(p_ - digits));
        bool fraction_or_exponent = false;
        if (consume('.')) {
            fraction_or_exponent = true;
            if (!is_digit(peek())) return false;
            while (is_digit(peek())) ++p_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++p_;
            fraction_or_exponent = true;
            if (!consume('+')) consume('-');
            if (!is_digit(peek())) return false;
            while (is_digit(peek())) ++p_;
        }
        if (out) {
            if (fraction_or_exponent) return false;
            out->negative = negative;
            out->digits = int_digits;
        }
        return true;
    }

private:
    // Inside an object being skipped: a key and its colon.
    bool member_key() {
        skip_ws();
        if (!string(nullptr)) return false;
        skip_ws();
        return consume(':');
    }

    bool hex4(std::uint32_t& v) {
        if (end_ - p_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_value(p_[i]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return true;
    }

    // After the backslash.
    bool escape(std::string* out) {
        if (p_ >= end_) return false;
        char e = *p_++;
        char plain;
        switch (e) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                std::uint32_t cp;
                if (!hex4(cp)) return false;
                if (!out) return true;  // skipped strings: any code unit will do
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low;
                    if (!consume('\\') || !consume('u') || !hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(*out, cp);
                return true;
            }
            default:
                return false;
        }
        if (out) *out += plain;
        return true;
    }

    const char* p_;
    const char* end_;
};

// Checks an integer token against [min, max].
bool int_in_range(const IntToken& t, std::int64_t min, std::int64_t max, std::int64_t& value) {
    // Longer than 10 digits is out of every range used here.
    if (t.digits.size() > 10) return false;
    std::int64_t magnitude = 0;
    for (char c : t.digits) magnitude = magnitude * 10 + (c - '0');
    value = t.negative ? -magnitude : magnitude;
    return value >= min && value <= max;
}

// Field readers. Each is called at the first byte of the value.

bool read_text(Reader& r, std::string& out) {
    out.clear();
    return r.string(&out);
}

bool read_opt_text(Reader& r, std::optional<std::string>& out) {
    if (r.peek() == 'n') {
        out.reset();
        return r.literal("null");
    }
    out.emplace();
    return r.string(&*out);
}

bool read_u32(Reader& r, std::uint32_t& out) {
    IntToken t;
    std::int64_t v;
    if (!r.number(&t) || !int_in_range(t, 0, std::numeric_limits<std::uint32_t>::max(), v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool read_opt_u32(Reader& r, std::optional<std::uint32_t>& out) {
    if (r.peek() == 'n') {
        out.reset();
        return r.literal("null");
    }
    std::uint32_t v;
    if (!read_u32(r, v)) return false;
    out = v;
    return true;
}

bool read_opt_i32(Reader& r, std::optional<std::int32_t>& out) {
    if (r.peek() == 'n') {
        out.reset();
        return r.literal("null");
    }
    IntToken t;
    std::int64_t v;
    if (!r.number(&t) ||
        !int_in_range(t, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), v))
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool read_opt_bool(Reader& r, std::optional<bool>& out) {
    switch (r.peek()) {
        case 'n':
            out.reset();
            return r.literal("null");
        case 't':
            out = true;
            return r.literal("true");
        case 'f':
            out = false;
            return r.literal("false");
        default:
            return false;
    }
}

bool read_opt_text_list(Reader& r, std::optional<std::vector<std::string>>& out) {
    if (r.peek() == 'n') {
        out.reset();
        return r.literal("null");
    }
    if (!r.consume('[')) return false;
    out.emplace();
    r.skip_ws();
    if (r.consume(']')) return true;
    for (;;) {
        r.skip_ws();
        out->emplace_back();
        if (!r.string(&out->back())) return false;
        r.skip_ws();
        if (r.consume(']')) return true;
        if (!r.consume(',')) return false;
    }
}

// One record of the document's header text (the header itself or a record
// inside it), read straight from the text in object or array form; apart
// from the reader of parsed JSON values in util/record_reader.hpp. `Traits`
// names the keys in declared order, the allowed array lengths and how each
// field is read.
template <class Traits, class Rec>
bool read_document_record(Reader& r, Rec& rec) {
    constexpr std::size_t n = Traits::kKeys.size();
    if (r.consume('{')) {
        std::array<bool, n> seen{};
        r.skip_ws();
        if (r.consume('}')) return true;
        std::string key;
        for (;;) {
            r.skip_ws();
            key.clear();
            if (!r.string(&key)) return false;
            r.skip_ws();
            if (!r.consume(':')) return false;
            r.skip_ws();
            std::size_t idx = n;
            for (std::size_t i = 0; i < n; ++i)
                if (key == Traits::kKeys[i]) idx = i;
            if (idx == n) {
                if (!r.skip_value()) return false;
            } else {
                if (seen[idx]) return false;
                seen[idx] = true;
                if (!Traits::read_field(r, rec, idx)) return false;
            }
            r.skip_ws();
            if (r.consume('}')) return true;
            if (!r.consume(',')) return false;
        }
    }
    if (r.consume('[')) {
        r.skip_ws();
        std::size_t count = 0;
        if (!r.consume(']')) {
            for (;;) {
                r.skip_ws();
                if (count >= Traits::kMaxElements) return false;
                if (!Traits::read_field(r, rec, count)) return false;
                ++count;
                r.skip_ws();
                if (r.consume(']')) break;
                if (!r.consume(',')) return false;
            }
        }
        return count >= Traits::kMinElements;
    }
    return false;
}

struct PbkdfTraits {
    static constexpr std::array<std::string_view, 4> kKeys{"algorithm", "rounds", "memoryCost", "parallelism"};
    static constexpr std::size_t kMinElements = 4, kMaxElements = 4;
    static bool read_field(Reader& r, PbkdfConfig& c, std::size_t i) {
        switch (i) {
            case 0:
                return read_text(r, c.algorithm);
            case 1:
                return read_u32(r, c.rounds);
            case 2:
                return read_opt_u32(r, c.memoryCost);
            default:
                return read_opt_u32(r, c.parallelism);
        }
    }
};

struct KewcTraits {
    static constexpr std::array<std::string_view, 2> kKeys{"me", "recipient"};
    static constexpr std::size_t kMinElements = 1, kMaxElements = 2;
    static bool read_field(Reader& r, KewcConfig& c, std::size_t i) {
        return i == 0 ? read_opt_text(r, c.me) : read_text(r, c.recipient);
    }
};

template <class Traits, class Rec>
bool read_opt_record(Reader& r, std::optional<Rec>& out) {
    if (r.peek() == 'n') {
        out.reset();
        return r.literal("null");
    }
    out.emplace();
    return read_document_record<Traits>(r, *out);
}

struct DocTraits {
    static constexpr std::array<std::string_view, 13> kKeys{
        "version", "fileName",       "cipherAlgo", "pbkdf",         "salt",      "keyNonce",  "keyTag",
        "content", "encryptionMode", "kewc",       "streamingMode", "chunkSize", "chunkTags",
    };
    static constexpr std::size_t kMinElements = 13, kMaxElements = 13;
    static bool read_field(Reader& r, TavrinDoc& d, std::size_t i) {
        switch (i) {
            case 0:
                return read_text(r, d.version);
            case 1:
                return read_text(r, d.fileName);
            case 2:
                return read_text(r, d.cipherAlgo);
            case 3:
                return read_opt_record<PbkdfTraits>(r, d.pbkdf);
            case 4:
                return read_opt_text(r, d.salt);
            case 5:
                return read_text(r, d.keyNonce);
            case 6:
                return read_text(r, d.keyTag);
            case 7:
                return read_text(r, d.content);
            case 8:
                return read_text(r, d.encryptionMode);
            case 9:
                return read_opt_record<KewcTraits>(r, d.kewc);
            case 10:
                return read_opt_bool(r, d.streamingMode);
            case 11:
                return read_opt_i32(r, d.chunkSize);
            default:
                return read_opt_text_list(r, d.chunkTags);
        }
    }
};

}  // namespace

Result<TavrinDoc> parse_document(std::string_view input) {
    Reader r(input);
    TavrinDoc doc;
    r.skip_ws();
    if (!read_document_record<DocTraits>(r, doc)) return fail(convert_json_error());
    r.skip_ws();
    if (!r.at_end()) return fail(convert_json_error());
    return doc;
}

}  // namespace tavrin
