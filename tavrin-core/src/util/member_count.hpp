#pragma once

// The number of members of an aggregate, for field tables that must name
// every member: a member added without its row stops the build.

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace tavrin {

namespace detail {
// Converts to any member type: brace-initialising an aggregate with n of
// these compiles exactly when it has at least n members.
template <class Aggregate>
struct AnyMember {
    template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, Aggregate>) operator T() const;
};

template <class Aggregate, std::size_t... I>
constexpr bool takes_members(std::index_sequence<I...>) {
    return requires { Aggregate{(void(I), AnyMember<Aggregate>{})...}; };
}
}  // namespace detail

template <class Aggregate, std::size_t N = 0>
constexpr std::size_t member_count() {
    if constexpr (detail::takes_members<Aggregate>(std::make_index_sequence<N + 1>()))
        return member_count<Aggregate, N + 1>();
    else
        return N;
}

}  // namespace tavrin
