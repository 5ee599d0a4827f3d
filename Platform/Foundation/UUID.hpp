#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// A 128-bit universally unique identifier. Text form: 36 characters, hyphenated hexadecimal,
// upper-case when written, either case accepted when read.
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil identifier (all zero); fresh identifiers come from random().
    constexpr UUID() = default;
    explicit constexpr UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A version 4 identifier from the system's random source.
    static UUID random();
    // Parses the hyphenated text form; none for anything else.
    static std::optional<UUID> parse(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    std::string uuidString() const;

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

} // namespace quill

template <>
struct std::hash<quill::UUID> {
    std::size_t operator()(const quill::UUID& id) const noexcept;
};
