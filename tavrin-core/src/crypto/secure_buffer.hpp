#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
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

// Allocator that wipes every block before giving it back, so storage left
// behind by growth, shrinking or destruction holds no secret.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: rebinding

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// Keys and plaintext: a byte vector wiped when released.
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
