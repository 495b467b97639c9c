#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin {

// Overwrites memory in a way the optimiser may not drop.
void secure_wipe(void* data, std::size_t size) noexcept;
inline void secure_wipe(std::span<std::uint8_t> bytes) noexcept { secure_wipe(bytes.data(), bytes.size()); }
// Wipes the whole capacity (the in-object buffer of a short string included),
// then empties the string.
void secure_wipe(std::string& text) noexcept;
void secure_wipe(std::vector<std::uint8_t>& bytes) noexcept;

// The text a value holds (a string, or one in an optional or an expected),
// wiped; other values hold none.
template <class T>
void wipe_held_text(T&) noexcept {}
inline void wipe_held_text(std::string& text) noexcept { secure_wipe(text); }
template <class T>
void wipe_held_text(std::optional<T>& value) noexcept;
template <class T, class E>
void wipe_held_text(std::expected<T, E>& value) noexcept;
template <class T>
void wipe_held_text(std::optional<T>& value) noexcept {
    if (value) wipe_held_text(*value);
}
template <class T, class E>
void wipe_held_text(std::expected<T, E>& value) noexcept {
    if (value) wipe_held_text(*value);
}

// Wipes the text `value` holds when the scope ends.
template <class T>
class WipedOnExit {
public:
    explicit WipedOnExit(T& value) : value_(value) {}
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;
    ~WipedOnExit() { wipe_held_text(value_); }

private:
    T& value_;
};

// Wipes every string of a JSON tree (nlohmann's kinds); keys stay, as they
// name what the values hold.
template <class Json>
void secure_wipe_json(Json& value) noexcept {
    if (value.is_string()) {
        secure_wipe(value.template get_ref<typename Json::string_t&>());
    } else if (value.is_structured()) {
        for (auto& item : value) secure_wipe_json(item);
    }
}

namespace detail {
// Big blocks are 2 MiB aligned and marked for transparent huge pages, which
// cuts first-touch page faults of a 64 MiB buffer from 16384 to 32; smaller
// ones are 64-byte aligned.
void* bulk_allocate(std::size_t bytes);
void bulk_deallocate(void* p, std::size_t bytes) noexcept;
}  // namespace detail

// Allocator for large byte buffers that are about to be overwritten whole
// (cipher output). resize(n) and construction with a count leave the new
// elements default-initialised, i.e. unset for bytes: the cipher writes every
// byte anyway, and a zero-fill pass would cost a quarter of the cipher's own
// time. Use assign(n, 0) when zeros are wanted.
template <class T>
struct BulkAllocator {
    using value_type = T;
    BulkAllocator() noexcept = default;
    template <class U>
    BulkAllocator(const BulkAllocator<U>&) noexcept {}  // NOLINT: rebinding

    T* allocate(std::size_t n) { return static_cast<T*>(detail::bulk_allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { detail::bulk_deallocate(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const BulkAllocator<U>&) const noexcept {
        return true;
    }
};

// Same, and every block is wiped before it is given back, so storage left
// behind by growth, shrinking or destruction holds no secret.
template <class T>
struct WipingAllocator : BulkAllocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = WipingAllocator<U>;
    };
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: rebinding

    void deallocate(T* p, std::size_t n) noexcept {
        secure_wipe(p, n * sizeof(T));
        BulkAllocator<T>::deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// Cipher output that is not secret.
using ByteBuffer = std::vector<std::uint8_t, BulkAllocator<std::uint8_t>>;

// Keys and plaintext: a byte vector wiped when released. As with ByteBuffer,
// SecretBytes(n) leaves the bytes unset for the caller to fill.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline SecretBytes to_secret(std::span<const std::uint8_t> bytes) { return SecretBytes(bytes.begin(), bytes.end()); }

// Passwords: a text wiped when released. A plain string with a wiping
// allocator is not enough, since short texts live inside the object itself.
class SecretString {
public:
    using String = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

    SecretString() = default;
    explicit SecretString(std::string_view text) : s_(text) {}
    SecretString(const SecretString& other) : s_(other.s_) {}
    SecretString(SecretString&& other) noexcept : s_(std::move(other.s_)) { other.wipe(); }
    SecretString& operator=(const SecretString& other) {
        if (this != &other) {
            wipe();
            s_ = other.s_;
        }
        return *this;
    }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            wipe();
            s_ = std::move(other.s_);
            other.wipe();
        }
        return *this;
    }
    ~SecretString() { wipe(); }

    std::string_view view() const noexcept { return s_; }
    operator std::string_view() const noexcept { return s_; }  // NOLINT: reads like a string
    std::span<const std::uint8_t> bytes() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(s_.data()), s_.size()};
    }
    const char* c_str() const noexcept { return s_.c_str(); }
    std::size_t size() const noexcept { return s_.size(); }
    bool empty() const noexcept { return s_.empty(); }
    // For building the text in place (reading a prompt character by character).
    String& str() noexcept { return s_; }

    // Hands out an ordinary string copy for APIs that need one; the caller
    // takes over the duty to wipe it.
    std::string expose_copy() const { return std::string(s_.data(), s_.size()); }

    bool operator==(const SecretString& other) const noexcept { return s_ == other.s_; }
    bool operator==(std::string_view other) const noexcept { return view() == other; }

    void wipe() noexcept {
        secure_wipe(s_.data(), s_.capacity());
        s_.clear();
    }

private:
    String s_;
};

}  // namespace tavrin
