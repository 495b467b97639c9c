#include "util/secret_json.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "util/secure_buffer.hpp"
#include "util/utf8.hpp"

namespace tavrin {
namespace {

using json = nlohmann::json;

constexpr int kMaxDepth = 512;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte order mark, as the general parser allows
    }

    std::optional<json> document() {
        json out;
        bool ok = value(out, 0);
        skip_space();
        if (!ok || pos_ != text_.size()) {
            secure_wipe_json(out);
            return std::nullopt;
        }
        return out;
    }

private:
    void skip_space() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    bool value(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        skip_space();
        if (pos_ >= text_.size()) return false;
        switch (text_[pos_]) {
            case '{':
                return object(out, depth);
            case '[':
                return array(out, depth);
            case '"':
                return string(out);
            case 't':
                out = true;
                return word("true");
            case 'f':
                out = false;
                return word("false");
            case 'n':
                out = nullptr;
                return word("null");
            default:
                return number(out);
        }
    }

    bool object(json& out, int depth) {
        ++pos_;
        out = json::object();
        skip_space();
        if (take('}')) return true;
        for (;;) {
            skip_space();
            json key;
            if (pos_ >= text_.size() || text_[pos_] != '"' || !string(key)) return false;
            skip_space();
            if (!take(':')) return false;
            json& slot = out[key.get_ref<const std::string&>()];
            secure_wipe_json(slot);  // a duplicate key: the last one counts
            if (!value(slot, depth + 1)) return false;
            skip_space();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    bool array(json& out, int depth) {
        ++pos_;
        out = json::array();
        skip_space();
        if (take(']')) return true;
        for (;;) {
            out.push_back(nullptr);
            if (!value(out.back(), depth + 1)) return false;
            skip_space();
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }

    bool hex4(std::uint32_t& out) {
        if (text_.size() - pos_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                out |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                out |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    bool escape(SecretString::String& into) {
        if (pos_ >= text_.size()) return false;
        char c = text_[pos_++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                into += c;
                return true;
            case 'b':
                into += '\b';
                return true;
            case 'f':
                into += '\f';
                return true;
            case 'n':
                into += '\n';
                return true;
            case 'r':
                into += '\r';
                return true;
            case 't':
                into += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        std::string encoded;  // at most four bytes: within the object, wiped below
        append_utf8(encoded, static_cast<char32_t>(unit));
        into += encoded;
        secure_wipe(encoded);
        return true;
    }

    bool string(json& out) {
        ++pos_;
        auto& buffer = scratch_.str();
        buffer.clear();
        for (;;) {
            if (pos_ >= text_.size()) return false;
            char c = text_[pos_];
            if (c == '"') break;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                ++pos_;
                if (!escape(buffer)) return false;
            } else {
                buffer += c;
                ++pos_;
            }
        }
        ++pos_;
        const std::string_view decoded(buffer.data(), buffer.size());
        if (!is_valid_utf8(decoded)) return false;
        out = std::string(decoded);
        return true;
    }

    bool number(json& out) {
        const std::size_t start = pos_;
        take('-');
        if (take('0')) {
        } else if (pos_ < text_.size() && text_[pos_] >= '1' && text_[pos_] <= '9') {
            digits();
        } else {
            return false;
        }
        bool integral = true;
        if (take('.')) {
            integral = false;
            if (!digits()) return false;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        if (integral) {
            if (*first == '-') {
                std::int64_t n = 0;
                if (auto r = std::from_chars(first, last, n); r.ec == std::errc() && r.ptr == last) {
                    out = n;
                    return true;
                }
            } else {
                std::uint64_t n = 0;
                if (auto r = std::from_chars(first, last, n); r.ec == std::errc() && r.ptr == last) {
                    out = n;
                    return true;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ptr != last) return false;
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond a double: infinite, or zero for a tiny one, as strtod gives.
            const std::string_view token(first, static_cast<std::size_t>(last - first));
            const bool tiny = token.find("e-") != std::string_view::npos || token.find("E-") != std::string_view::npos;
            d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
            if (*first == '-') d = -d;
        } else if (r.ec != std::errc()) {
            return false;
        }
        out = d;
        return true;
    }

    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    SecretString scratch_;
};

}  // namespace

std::optional<json> parse_secret_json(std::string_view text) { return Reader(text).document(); }

}  // namespace tavrin
