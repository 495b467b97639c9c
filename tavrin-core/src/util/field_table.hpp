#pragma once

// A record's field table: one row per member, in declaration order, each
// naming the key the member is read and written under. Every table of the
// system (the settings, the page's replies, the service's records) is made by
// field_table, which stops the build when a member has no row or two rows
// share a key.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "util/member_count.hpp"

namespace tavrin {

template <class Record, class Member>
struct Field {
    std::string_view key;
    Member Record::*member;
    // The key the member is written under where it differs from the one it
    // is read under (a service's record handed on under the page's names);
    // empty for the same key.
    std::string_view written_as{};

    constexpr std::string_view write_key() const { return written_as.empty() ? key : written_as; }
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member, std::string_view written_as = {}) {
    return {key, member, written_as};
}

namespace detail {
template <std::size_t N>
constexpr bool distinct(const std::array<std::string_view, N>& keys) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (keys[i] == keys[j]) return false;
    return true;
}
// Not constexpr: reaching it while a table is made stops the build here.
inline void two_fields_of_a_record_share_a_key() {}
}  // namespace detail

// The table of `Record`, checked whole.
template <class Record, class... Members>
consteval std::tuple<Field<Record, Members>...> field_table(Field<Record, Members>... rows) {
    static_assert(sizeof...(Members) == member_count<Record>(),
                  "every member of the record needs its row in its field table");
    if (!detail::distinct(std::array<std::string_view, sizeof...(Members)>{rows.key...}) ||
        !detail::distinct(std::array<std::string_view, sizeof...(Members)>{rows.write_key()...}))
        detail::two_fields_of_a_record_share_a_key();
    return {rows...};
}

// `visit(row)` for every row of `table`, in order.
template <class Table, class Visit>
constexpr void for_each_field(const Table& table, Visit&& visit) {
    std::apply([&](const auto&... row) { (visit(row), ...); }, table);
}

}  // namespace tavrin
