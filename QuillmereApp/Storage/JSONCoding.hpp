#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UUID.hpp"

namespace quillmere {

using Json = nlohmann::json;

// Why a stored record could not be decoded, with the path of keys that led to the bad value.
class JSONDecodingError : public std::runtime_error {
public:
    enum class Kind { typeMismatch, keyNotFound, dataCorrupted };

    JSONDecodingError(Kind kind, std::string detail, std::string codingPath = {});

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // Keys and indexes from the document's root, such as "profiles[0].name"; empty at the root.
    const std::string& codingPath() const { return codingPath_; }
    // The same error one level further down: under this key or this index.
    JSONDecodingError inside(std::string_view key) const;
    JSONDecodingError inside(std::size_t index) const;

private:
    Kind kind_;
    std::string detail_;
    std::string codingPath_;
};

// The value under a key, or nullptr when the key is absent or holds null (both count as absent).
const Json* presentValue(const Json& object, std::string_view key);
// Throws typeMismatch unless the value is a JSON object (a record's keyed container).
void requireObject(const Json& value);

bool decodeBool(const Json& value);
// Whole numbers only; a fraction or a number outside the range fails.
std::int64_t decodeInt(const Json& value);
std::uint64_t decodeUInt(const Json& value);
double decodeDouble(const Json& value);
std::string decodeString(const Json& value);
// The hyphenated text form, in either letter case.
quill::UUID decodeUUID(const Json& value);

// Decodes the value under a key when present; errors carry the key in their path.
template <typename Decode>
auto decodeIfPresent(const Json& object, std::string_view key, Decode&& decode)
    -> std::optional<decltype(decode(object))> {
    const Json* value = presentValue(object, key);
    if (!value) return std::nullopt;
    try {
        return decode(*value);
    } catch (const JSONDecodingError& error) {
        throw error.inside(key);
    }
}

// As decodeIfPresent, but an absent key is keyNotFound.
template <typename Decode>
auto decodeRequired(const Json& object, std::string_view key, Decode&& decode) -> decltype(decode(object)) {
    auto value = decodeIfPresent(object, key, std::forward<Decode>(decode));
    if (!value) throw JSONDecodingError(JSONDecodingError::Kind::keyNotFound, "No value for key \"" + std::string(key) + "\"");
    return std::move(*value);
}

// For tolerant keys: a present value that fails to decode counts as absent.
template <typename Decode>
auto decodeOrNone(const Json& object, std::string_view key, Decode&& decode) -> std::optional<decltype(decode(object))> {
    try {
        return decodeIfPresent(object, key, std::forward<Decode>(decode));
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
}

// Decodes each element of an array, errors carrying the element's index.
template <typename Decode>
auto decodeArray(const Json& value, Decode&& decode) {
    using Element = decltype(decode(value));
    if (!value.is_array())
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, "Expected an array but found " + std::string(value.type_name()));
    std::vector<Element> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        try {
            out.push_back(decode(value[i]));
        } catch (const JSONDecodingError& error) {
            throw error.inside(i);
        }
    }
    return out;
}

// Decodes an enumeration stored as its case name with a fromString function; unknown texts fail.
template <typename FromString>
auto decodeEnumeration(const Json& value, FromString&& fromString, std::string_view typeName) {
    std::string text = decodeString(value);
    auto decoded = fromString(text);
    if (!decoded)
        throw JSONDecodingError(JSONDecodingError::Kind::dataCorrupted,
                                "Cannot initialize " + std::string(typeName) + " from invalid value \"" + text + "\"");
    return *decoded;
}

} // namespace quillmere
