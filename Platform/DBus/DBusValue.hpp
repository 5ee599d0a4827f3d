#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quill::dbus {

// A failed call or a refused request: the D-Bus error name ("org.freedesktop.DBus.Error.ServiceUnknown")
// and its message. Local failures use names of the "org.freedesktop.DBus.Error" family as well.
class DBusError : public std::runtime_error {
public:
    DBusError(std::string name, const std::string& message)
        : std::runtime_error(name + ": " + message), name_(std::move(name)), message_(message) {}
    const std::string& name() const { return name_; }
    const std::string& message() const { return message_; }

private:
    std::string name_;
    std::string message_;
};

// One D-Bus value of any type, carrying its own type signature, so that messages of any shape can be
// written and read without generated code. Integers keep their wire type in the signature.
class Value {
public:
    Value() = default;

    static Value boolean(bool v) { return Value("b", v); }
    static Value byte(uint8_t v) { return Value("y", uint64_t(v)); }
    static Value int16(int16_t v) { return Value("n", int64_t(v)); }
    static Value uint16(uint16_t v) { return Value("q", uint64_t(v)); }
    static Value int32(int32_t v) { return Value("i", int64_t(v)); }
    static Value uint32(uint32_t v) { return Value("u", uint64_t(v)); }
    static Value int64(int64_t v) { return Value("x", v); }
    static Value uint64(uint64_t v) { return Value("t", v); }
    static Value dbl(double v) { return Value("d", v); }
    static Value string(std::string v) { return Value("s", std::move(v)); }
    static Value objectPath(std::string v) { return Value("o", std::move(v)); }
    static Value signature(std::string v) { return Value("g", std::move(v)); }
    static Value variant(Value inner);
    // An array of values of one type; `elementSignature` is needed for empty arrays.
    static Value array(std::string elementSignature, std::vector<Value> items);
    static Value structure(std::vector<Value> fields);
    static Value dictEntry(Value key, Value value);
    static Value dictionary(std::string keySignature, std::string valueSignature,
                            std::vector<std::pair<Value, Value>> entries);
    // "a{sv}", the usual options and property maps: every value is wrapped in a variant.
    static Value vardict(const std::map<std::string, Value>& entries);
    static Value stringArray(const std::vector<std::string>& items);

    const std::string& typeSignature() const { return signature_; }
    char type() const { return signature_.empty() ? '\0' : signature_[0]; }
    bool isValid() const { return !signature_.empty(); }

    // Throw DBusError (InvalidArgs) when the value is of another kind. Integers of any width read
    // as either integer accessor when the value fits.
    bool asBool() const;
    int64_t asInt64() const;
    uint64_t asUInt64() const;
    double asDouble() const;
    const std::string& asString() const; // s, o and g
    const Value& variantValue() const;   // v
    // Elements of an array, fields of a structure, key and value of a dictionary entry.
    const std::vector<Value>& items() const;

    // A variant's content, or the value itself.
    const Value& unwrapped() const { return type() == 'v' ? variantValue() : *this; }
    // For a dictionary with string keys: the value of `key` (a variant unwrapped), or null.
    const Value* find(std::string_view key) const;
    // For "as": the strings; anything else gives none.
    std::vector<std::string> asStringList() const;

    friend bool operator==(const Value&, const Value&) = default;

private:
    using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, std::vector<Value>>;
    Value(std::string signature, Storage data) : signature_(std::move(signature)), data_(std::move(data)) {}
    friend struct ValueCodec;

    std::string signature_;
    Storage data_;
};

} // namespace quill::dbus
