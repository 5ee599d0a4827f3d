#include "Platform/DBus/DBusValue.hpp"

#include <limits>

namespace quill::dbus {
namespace {

[[noreturn]] void wrongType(const std::string& signature, const char* wanted) {
    throw DBusError("org.freedesktop.DBus.Error.InvalidArgs",
                    std::string("expected ") + wanted + ", got '" + signature + "'");
}

} // namespace

Value Value::variant(Value inner) {
    std::vector<Value> content;
    content.push_back(std::move(inner));
    return Value("v", std::move(content));
}

Value Value::array(std::string elementSignature, std::vector<Value> items) {
    for (const auto& item : items) {
        if (item.signature_ != elementSignature) wrongType(item.signature_, elementSignature.c_str());
    }
    return Value("a" + elementSignature, std::move(items));
}

Value Value::structure(std::vector<Value> fields) {
    std::string signature = "(";
    for (const auto& field : fields) signature += field.signature_;
    signature += ")";
    return Value(std::move(signature), std::move(fields));
}

Value Value::dictEntry(Value key, Value value) {
    std::string signature = "{" + key.signature_ + value.signature_ + "}";
    std::vector<Value> pair;
    pair.push_back(std::move(key));
    pair.push_back(std::move(value));
    return Value(std::move(signature), std::move(pair));
}

Value Value::dictionary(std::string keySignature, std::string valueSignature,
                        std::vector<std::pair<Value, Value>> entries) {
    std::vector<Value> items;
    items.reserve(entries.size());
    for (auto& [key, value] : entries) items.push_back(dictEntry(std::move(key), std::move(value)));
    return array("{" + keySignature + valueSignature + "}", std::move(items));
}

Value Value::vardict(const std::map<std::string, Value>& entries) {
    std::vector<std::pair<Value, Value>> pairs;
    for (const auto& [key, value] : entries) {
        pairs.emplace_back(string(key), value.type() == 'v' ? value : variant(value));
    }
    return dictionary("s", "v", std::move(pairs));
}

Value Value::stringArray(const std::vector<std::string>& items) {
    std::vector<Value> values;
    for (const auto& item : items) values.push_back(string(item));
    return array("s", std::move(values));
}

bool Value::asBool() const {
    if (const auto* v = std::get_if<bool>(&data_)) return *v;
    wrongType(signature_, "a boolean");
}

int64_t Value::asInt64() const {
    if (const auto* v = std::get_if<int64_t>(&data_)) return *v;
    if (const auto* v = std::get_if<uint64_t>(&data_)) {
        if (*v <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(*v);
    }
    wrongType(signature_, "an integer");
}

uint64_t Value::asUInt64() const {
    if (const auto* v = std::get_if<uint64_t>(&data_)) return *v;
    if (const auto* v = std::get_if<int64_t>(&data_)) {
        if (*v >= 0) return uint64_t(*v);
    }
    wrongType(signature_, "an unsigned integer");
}

double Value::asDouble() const {
    if (const auto* v = std::get_if<double>(&data_)) return *v;
    if (const auto* v = std::get_if<int64_t>(&data_)) return double(*v);
    if (const auto* v = std::get_if<uint64_t>(&data_)) return double(*v);
    wrongType(signature_, "a number");
}

const std::string& Value::asString() const {
    if (const auto* v = std::get_if<std::string>(&data_)) return *v;
    wrongType(signature_, "a string");
}

const Value& Value::variantValue() const {
    if (type() == 'v') return std::get<std::vector<Value>>(data_).front();
    wrongType(signature_, "a variant");
}

const std::vector<Value>& Value::items() const {
    if (const auto* v = std::get_if<std::vector<Value>>(&data_); v && type() != 'v') return *v;
    wrongType(signature_, "a container");
}

const Value* Value::find(std::string_view key) const {
    if (signature_.rfind("a{s", 0) != 0) return nullptr;
    for (const auto& entry : items()) {
        const auto& pair = entry.items();
        if (pair[0].asString() == key) return &pair[1].unwrapped();
    }
    return nullptr;
}

std::vector<std::string> Value::asStringList() const {
    std::vector<std::string> out;
    if (signature_ != "as") return out;
    for (const auto& item : items()) out.push_back(item.asString());
    return out;
}

} // namespace quill::dbus
