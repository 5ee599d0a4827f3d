#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// A random (version 4) UUID; text form is upper-case with hyphens, as stored in documents and file names.
class UUID {
public:
    UUID(); // a fresh random identifier
    static std::optional<UUID> fromString(std::string_view text);
    static UUID fromBytes(const std::array<uint8_t, 16>& bytes);

    std::string uuidString() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    struct Raw {};
    explicit UUID(Raw) : bytes_{} {}
    std::array<uint8_t, 16> bytes_;
};

} // namespace quill

template <>
struct std::hash<quill::UUID> {
    size_t operator()(const quill::UUID& id) const noexcept {
        size_t h = 1469598103934665603ull;
        for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
