#include "QuillmereApp/Storage/JSONCoding.hpp"

#include <cmath>
#include <limits>

namespace quillmere {
namespace {
std::string describe(JSONDecodingError::Kind kind, const std::string& detail, const std::string& path) {
    std::string text;
    switch (kind) {
    case JSONDecodingError::Kind::typeMismatch: text = "Type mismatch"; break;
    case JSONDecodingError::Kind::keyNotFound: text = "Key not found"; break;
    case JSONDecodingError::Kind::dataCorrupted: text = "Data corrupted"; break;
    }
    if (!path.empty()) text += " at \"" + path + "\"";
    return text + ": " + detail;
}

[[noreturn]] void mismatch(const char* expected, const Json& value) {
    throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch,
                            std::string("Expected ") + expected + " but found " + value.type_name());
}

[[noreturn]] void doesNotFit(const Json& value, const char* type) {
    throw JSONDecodingError(JSONDecodingError::Kind::dataCorrupted,
                            "Parsed JSON number <" + value.dump() + "> does not fit in " + type);
}
} // namespace

JSONDecodingError::JSONDecodingError(Kind kind, std::string detail, std::string codingPath)
    : std::runtime_error(describe(kind, detail, codingPath)), kind_(kind), detail_(std::move(detail)),
      codingPath_(std::move(codingPath)) {}

JSONDecodingError JSONDecodingError::inside(std::string_view key) const {
    std::string path(key);
    if (!codingPath_.empty()) path += codingPath_.front() == '[' ? codingPath_ : "." + codingPath_;
    return JSONDecodingError(kind_, detail_, std::move(path));
}

JSONDecodingError JSONDecodingError::inside(std::size_t index) const {
    std::string path;
    path.push_back('[');
    path.append(std::to_string(index));
    path.push_back(']');
    if (!codingPath_.empty()) path += codingPath_.front() == '[' ? codingPath_ : "." + codingPath_;
    return JSONDecodingError(kind_, detail_, std::move(path));
}

const Json* presentValue(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

void requireObject(const Json& value) {
    if (!value.is_object()) mismatch("an object", value);
}

bool decodeBool(const Json& value) {
    if (!value.is_boolean()) mismatch("a Boolean", value);
    return value.get<bool>();
}

std::int64_t decodeInt(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) doesNotFit(value, "Int");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 2^63 itself is out of range; the cast below is exact for every smaller whole double.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            doesNotFit(value, "Int");
        return static_cast<std::int64_t>(d);
    }
    mismatch("an integer", value);
}

std::uint64_t decodeUInt(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto i = value.get<std::int64_t>();
        if (i < 0) doesNotFit(value, "UInt64");
        return static_cast<std::uint64_t>(i);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d >= 18446744073709551616.0) doesNotFit(value, "UInt64");
        return static_cast<std::uint64_t>(d);
    }
    mismatch("an unsigned integer", value);
}

double decodeDouble(const Json& value) {
    if (!value.is_number()) mismatch("a number", value);
    return value.get<double>();
}

std::string decodeString(const Json& value) {
    if (!value.is_string()) mismatch("a string", value);
    return value.get<std::string>();
}

quill::UUID decodeUUID(const Json& value) {
    std::string text = decodeString(value);
    auto id = quill::UUID::fromString(text);
    if (!id) throw JSONDecodingError(JSONDecodingError::Kind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.");
    return *id;
}

} // namespace quillmere
