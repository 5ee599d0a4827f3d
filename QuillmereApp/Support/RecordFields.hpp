#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Storage/JSONCoding.hpp"
#include "QuillmereApp/Support/EnumNames.hpp"
#include "QuillmereApp/Support/Hashing.hpp"

// A record names its fields once, in `static constexpr auto fields()`, as a tuple of
// `field("key", &Record::member)` (stored under that key) and `transient(&Record::member)` (compared and
// hashed, never stored). That one list drives hashing, encoding and, where the record has no rules of its
// own, decoding; equality is the defaulted operator over the same members.
namespace quillmere {

template <typename Record, typename Member>
struct RecordField {
    const char* key; // null: not stored
    Member Record::*member;
};

template <typename Record, typename Member>
constexpr RecordField<Record, Member> field(const char* key, Member Record::*member) {
    return {key, member};
}
template <typename Record, typename Member>
constexpr RecordField<Record, Member> transient(Member Record::*member) {
    return {nullptr, member};
}

namespace record_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsSequence : std::false_type {};
template <typename T>
struct IsSequence<std::vector<T>> : std::true_type {};
template <typename T>
struct IsSequence<std::set<T>> : std::true_type {};

template <typename T, typename = void>
struct HasFields : std::false_type {};
template <typename T>
struct HasFields<T, std::void_t<decltype(T::fields())>> : std::true_type {};

template <typename T, typename = void>
struct HasEnumNames : std::false_type {};
template <typename T>
struct HasEnumNames<T, std::void_t<decltype(EnumNames<T>::cases)>> : std::true_type {};

template <typename T, typename = void>
struct HasDecode : std::false_type {};
template <typename T>
struct HasDecode<T, std::void_t<decltype(T::decode(std::declval<const Json&>()))>> : std::true_type {};

template <typename T>
void hashValue(std::size_t& seed, const T& value);

template <typename Fields, typename Visit>
void forEachField(const Fields& fields, Visit&& visit) {
    std::apply([&](const auto&... f) { (visit(f), ...); }, fields);
}

template <typename T>
void hashValue(std::size_t& seed, const T& value) {
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        hashCombineDouble(seed, value);
    } else if constexpr (IsOptional<T>::value) {
        hashCombine(seed, value.has_value());
        if (value) hashValue(seed, *value);
    } else if constexpr (IsSequence<T>::value) {
        hashCombine(seed, value.size());
        for (const auto& element : value) hashValue(seed, element);
    } else {
        hashCombine(seed, value);
    }
}

template <typename T>
Json encodeValue(const T& value) {
    if constexpr (std::is_same_v<T, quill::UUID>) return value.uuidString();
    else if constexpr (HasEnumNames<T>::value) return std::string(enumName(value));
    else if constexpr (IsSequence<T>::value) {
        Json array = Json::array();
        for (const auto& element : value) array.push_back(encodeValue(element));
        return array;
    } else return Json(value); // plain values, and records through their to_json
}

template <typename T>
T decodeValue(const Json& json) {
    if constexpr (std::is_same_v<T, std::string>) return decodeString(json);
    else if constexpr (std::is_same_v<T, bool>) return decodeBool(json);
    else if constexpr (std::is_same_v<T, double>) return decodeDouble(json);
    else if constexpr (std::is_same_v<T, std::int64_t>) return decodeInt(json);
    else if constexpr (std::is_same_v<T, std::uint64_t>) return decodeUInt(json);
    else if constexpr (std::is_same_v<T, quill::UUID>) return decodeUUID(json);
    else if constexpr (HasEnumNames<T>::value) return decodeEnum<T>(json);
    else if constexpr (IsSequence<T>::value) {
        auto elements = decodeArray(json, decodeValue<typename T::value_type>);
        return T(elements.begin(), elements.end());
    } else if constexpr (HasDecode<T>::value) return T::decode(json);
    else {
        T value; // types with a from_json of their own that throws decoding errors
        from_json(json, value);
        return value;
    }
}

} // namespace record_detail

// Every listed field, stored or not, in list order.
template <typename Record, typename Fields>
std::size_t hashRecord(const Record& record, const Fields& fields) {
    std::size_t seed = 0;
    record_detail::forEachField(fields, [&](const auto& f) { record_detail::hashValue(seed, record.*(f.member)); });
    return seed;
}

// The stored fields; an absent optional leaves its key out.
template <typename Record, typename Fields>
Json encodeRecord(const Record& record, const Fields& fields) {
    Json json = Json::object();
    record_detail::forEachField(fields, [&](const auto& f) {
        if (!f.key) return;
        const auto& value = record.*(f.member);
        using Member = std::decay_t<decltype(value)>;
        if constexpr (record_detail::IsOptional<Member>::value) {
            if (value) json[f.key] = record_detail::encodeValue(*value);
        } else {
            json[f.key] = record_detail::encodeValue(value);
        }
    });
    return json;
}

// Strict decoding: every stored field is required except optionals, which may be missing; a wrong type
// fails with the key in its path. Fields not stored keep their defaults.
template <typename Record, typename Fields>
Record decodeRecord(const Json& json, const Fields& fields) {
    requireObject(json);
    Record record{};
    record_detail::forEachField(fields, [&](const auto& f) {
        if (!f.key) return;
        auto& value = record.*(f.member);
        using Member = std::decay_t<decltype(value)>;
        if constexpr (record_detail::IsOptional<Member>::value)
            value = decodeIfPresent(json, f.key, record_detail::decodeValue<typename Member::value_type>);
        else
            value = decodeRequired(json, f.key, record_detail::decodeValue<Member>);
    });
    return record;
}

// The same over the record's own list, Record::fields().
template <typename Record>
std::size_t hashRecord(const Record& record) {
    return hashRecord(record, Record::fields());
}
template <typename Record>
Json encodeRecord(const Record& record) {
    return encodeRecord(record, Record::fields());
}
template <typename Record>
Record decodeRecord(const Json& json) {
    return decodeRecord<Record>(json, Record::fields());
}

} // namespace quillmere

// Defines std::hash<Type> from the record's field list (the specialisation is declared in its header).
#define QUILL_RECORD_HASH(Type) \
    std::size_t std::hash<Type>::operator()(const Type& value) const noexcept { return ::quillmere::hashRecord(value); }
