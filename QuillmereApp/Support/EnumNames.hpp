#pragma once
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "QuillmereApp/Storage/JSONCoding.hpp"

namespace quillmere {

// Stored enumerations name their cases here: specialise EnumNames<E> with a constexpr array `cases`
// of {case, text} pairs in declared order. The text is what documents hold.
template <typename E>
struct EnumNames;

template <typename E>
constexpr std::string_view enumName(E value) {
    for (const auto& [c, text] : EnumNames<E>::cases)
        if (c == value) return text;
    return {};
}

// Exact, case-sensitive match; none for any other text.
template <typename E>
constexpr std::optional<E> enumFromName(std::string_view text) {
    for (const auto& [c, name] : EnumNames<E>::cases)
        if (name == text) return c;
    return std::nullopt;
}

template <typename E>
constexpr auto allEnumCases() {
    constexpr auto& cases = EnumNames<E>::cases;
    std::array<E, cases.size()> out{};
    for (std::size_t i = 0; i < cases.size(); ++i) out[i] = cases[i].first;
    return out;
}

// Stored enumerations are single strings holding the case name: enumName writes one, decodeEnum reads
// one and fails on unknown texts and other JSON types.
template <typename E>
E decodeEnum(const Json& json) {
    return decodeEnumeration(json, enumFromName<E>, "enumeration");
}

} // namespace quillmere
