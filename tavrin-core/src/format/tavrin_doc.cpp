/*
 * Turns the header's JSON text into a document record in one forward pass. The record reader maps
 * each object key or array position to a field index, and a traits type sends that index to the
 * reader for the field's type; nested records go through the same template. Readers return false
 * for a value of the wrong kind or range, and that false is handed up unchanged until the entry
 * point makes one error of it and drops the half-filled record.
 */
#include "format/tavrin_doc.hpp"

#include <array>
#include <limits>

#include "util/json_walk.hpp"

// The header is read through the one JSON walk, straight into the record:
// a known key twice fails, unknown members are dropped, checked for their
// grammar only (their strings' bytes and escapes and their numbers' size were
// never judged, and stored documents may rely on that), at any depth.

namespace tavrin {
namespace {

constexpr JsonLexerOptions kHeaderJson{.byte_order_mark = false,
                                       .max_depth = std::numeric_limits<std::size_t>::max(),
                                       .numbers = JsonNumbers::Held,
                                       .dropped_grammar_only = true};

// Field readers. Each is called with the kind of the value the walk is at.

bool read_text(JsonWalk& w, JsonKind kind, std::string& out) {
    // Null is refused here, so a plain text field must hold a string whenever its key is present.
    if (kind != JsonKind::String) return false;
    out.assign(w.text());
    return true;
}

bool read_opt_text(JsonWalk& w, JsonKind kind, std::optional<std::string>& out) {
    if (kind == JsonKind::Null) {
        out.reset();
        return true;
    }
    // The string is created before the kind is checked, so after a failure `out` holds an empty
    // string rather than nothing; only the return value tells the two apart.
    return read_text(w, kind, out.emplace());
}

// A whole number without fraction or exponent within [min, max].
bool read_int(JsonWalk& w, JsonKind kind, std::int64_t min, std::int64_t max, std::int64_t& out) {
    if (kind != JsonKind::Number) return false;
    const auto& n = w.number();
    switch (n.kind) {
        case JsonNumber::Kind::Unsigned:
            // Compared as unsigned before the cast, since a value above the signed 64-bit range
            // would turn negative and could slip under `max`. `max` itself must not be negative,
            // or its own cast would make it huge. For a 32-bit field, 4294967295 passes and
            // 4294967296 fails.
            if (n.u > static_cast<std::uint64_t>(max)) return false;
            out = static_cast<std::int64_t>(n.u);
            return out >= min;
        case JsonNumber::Kind::Signed:
            out = n.i;
            return out >= min && out <= max;
        case JsonNumber::Kind::Float:
            return false;
    }
    return false;
}

// The lower bound of 0 refuses negative numbers, and the upper bound makes the narrowing cast
// lossless.
bool read_u32(JsonWalk& w, JsonKind kind, std::uint32_t& out) {
    std::int64_t v = 0;
    if (!read_int(w, kind, 0, std::numeric_limits<std::uint32_t>::max(), v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool read_opt_u32(JsonWalk& w, JsonKind kind, std::optional<std::uint32_t>& out) {
    if (kind == JsonKind::Null) {
        out.reset();
        return true;
    }
    return read_u32(w, kind, out.emplace());
}

bool read_opt_i32(JsonWalk& w, JsonKind kind, std::optional<std::int32_t>& out) {
    if (kind == JsonKind::Null) {
        out.reset();
        return true;
    }
    std::int64_t v = 0;
    if (!read_int(w, kind, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), v))
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool read_opt_bool(JsonWalk& w, JsonKind kind, std::optional<bool>& out) {
    if (kind == JsonKind::Null) {
        out.reset();
        return true;
    }
    if (kind != JsonKind::Boolean) return false;
    out = w.boolean();
    return true;
}

bool read_opt_text_list(JsonWalk& w, JsonKind kind, std::optional<std::vector<std::string>>& out) {
    if (kind == JsonKind::Null) {
        out.reset();
        return true;
    }
    if (kind != JsonKind::Array) return false;
    // Makes `[]` an empty list, distinct from null, which leaves no list at all. A null inside the
    // list fails the whole list, because elements are read as plain text.
    out.emplace();
    while (w.element()) {
        const auto element = w.value();
        if (!element || !read_text(w, *element, out->emplace_back())) return false;
    }
    // The loop stops both at the end of the list and on a broken one, so the walk has to be asked
    // which it was.
    return !w.failed();
}

// One record of the header (the header itself or a record inside it), in
// object or array form. `Traits` names the keys in declared order, the
// allowed array lengths and how each field is read.
template <class Traits, class Rec>
bool read_document_record(JsonWalk& w, JsonKind kind, Rec& rec) {
    // Serves as the field count and also as the index that means "unknown key" below.
    constexpr std::size_t n = Traits::kKeys.size();
    if (kind == JsonKind::Object) {
        std::array<bool, n> seen{};
        while (const auto key = w.member()) {
            std::size_t idx = n;
            for (std::size_t i = 0; i < n; ++i)
                if (*key == Traits::kKeys[i]) idx = i;
            if (idx == n) {
                // The value of an unknown key still has to be walked over to reach the next
                // member. Such keys are not recorded, so they may repeat.
                if (!w.skip()) return false;
                continue;
            }
            // Refused before the second value is read, even if the first was null:
            // `{"salt":null,"salt":"x"}` fails.
            if (seen[idx]) return false;
            seen[idx] = true;
            const auto value = w.value();
            if (!value || !Traits::read_field(w, *value, rec, idx)) return false;
        }
        // Absent keys are not an error in object form; their fields keep the values the record
        // started with. `{}` is therefore accepted, and success does not show that a field was
        // present.
        return !w.failed();
    }
    if (kind == JsonKind::Array) {
        std::size_t count = 0;
        while (w.element()) {
            // Checked before the element is read, because `read_field` treats an index past the
            // end as the last field and would overwrite it.
            if (count >= Traits::kMaxElements) return false;
            const auto value = w.value();
            if (!value || !Traits::read_field(w, *value, rec, count)) return false;
            ++count;
        }
        // Unlike the object form, an array that is too short fails.
        return !w.failed() && count >= Traits::kMinElements;
    }
    return false;
}

struct PbkdfTraits {
    // The position of a key here is its array position and its case number in `read_field`, so the
    // three must change together.
    static constexpr std::array<std::string_view, 4> kKeys{"algorithm", "rounds", "memoryCost", "parallelism"};
    // All four positions are needed in array form, with null for an unused option:
    // `["PBKDF2",1000,null,null]`.
    static constexpr std::size_t kMinElements = 4, kMaxElements = 4;
    static bool read_field(JsonWalk& w, JsonKind k, PbkdfConfig& c, std::size_t i) {
        switch (i) {
            case 0:
                return read_text(w, k, c.algorithm);
            case 1:
                return read_u32(w, k, c.rounds);
            case 2:
                return read_opt_u32(w, k, c.memoryCost);
            default:
                return read_opt_u32(w, k, c.parallelism);
        }
    }
};

struct KewcTraits {
    static constexpr std::array<std::string_view, 2> kKeys{"me", "recipient"};
    // One element is enough: `["x"]` sets `me` and leaves `recipient` empty, while `[]` fails.
    static constexpr std::size_t kMinElements = 1, kMaxElements = 2;
    static bool read_field(JsonWalk& w, JsonKind k, KewcConfig& c, std::size_t i) {
        return i == 0 ? read_opt_text(w, k, c.me) : read_text(w, k, c.recipient);
    }
};

template <class Traits, class Rec>
bool read_opt_record(JsonWalk& w, JsonKind kind, std::optional<Rec>& out) {
    if (kind == JsonKind::Null) {
        out.reset();
        return true;
    }
    // The record exists before its members are read, so `{}` gives a record of default values and
    // null gives none.
    return read_document_record<Traits>(w, kind, out.emplace());
}

struct DocTraits {
    // Same rule as for the smaller records: the order is the array order and the case order below.
    // A key added at the end also needs its own case, since `default` takes the last index, 12,
    // and both element limits must be raised.
    static constexpr std::array<std::string_view, 13> kKeys{
        "version", "fileName",       "cipherAlgo", "pbkdf",         "salt",      "keyNonce",  "keyTag",
        "content", "encryptionMode", "kewc",       "streamingMode", "chunkSize", "chunkTags",
    };
    static constexpr std::size_t kMinElements = 13, kMaxElements = 13;
    static bool read_field(JsonWalk& w, JsonKind k, TavrinDoc& d, std::size_t i) {
        switch (i) {
            case 0:
                return read_text(w, k, d.version);
            case 1:
                return read_text(w, k, d.fileName);
            case 2:
                return read_text(w, k, d.cipherAlgo);
            case 3:
                return read_opt_record<PbkdfTraits>(w, k, d.pbkdf);
            case 4:
                return read_opt_text(w, k, d.salt);
            case 5:
                return read_text(w, k, d.keyNonce);
            case 6:
                return read_text(w, k, d.keyTag);
            case 7:
                return read_text(w, k, d.content);
            case 8:
                return read_text(w, k, d.encryptionMode);
            case 9:
                return read_opt_record<KewcTraits>(w, k, d.kewc);
            case 10:
                return read_opt_bool(w, k, d.streamingMode);
            case 11:
                return read_opt_i32(w, k, d.chunkSize);
            default:
                return read_opt_text_list(w, k, d.chunkTags);
        }
    }
};

}  // namespace

Result<TavrinDoc> parse_document(std::string_view input) {
    JsonWalk w(input, kHeaderJson);
    TavrinDoc doc;
    const auto kind = w.value();
    // The checks run in walk order, and the first that fails ends the parse. The top value may be
    // an object or an array of exactly 13 elements; other kinds fail in the record reader.
    // Whatever went wrong, the caller gets the same error, without the field's name.
    if (!kind || !read_document_record<DocTraits>(w, *kind, doc) || !w.end()) return fail(convert_json_error());
    return doc;
}

}  // namespace tavrin
