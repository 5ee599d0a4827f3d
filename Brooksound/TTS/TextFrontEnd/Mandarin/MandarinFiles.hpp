#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Byte helpers of the Mandarin data files: whole-file reads and little-endian fields (callers check bounds).
namespace brooksound::mandarin {

// The file's bytes; a missing or unreadable file throws std::filesystem::filesystem_error naming it.
std::string readFileBytes(const std::filesystem::path& file);

inline std::uint32_t readU32LE(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint16_t readU16LE(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline float readF32LE(const unsigned char* p) {
    const std::uint32_t bits = readU32LE(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
inline void appendU32LE(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(v >> (8 * k)));
}
inline void appendF32LE(std::vector<std::uint8_t>& out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    appendU32LE(out, bits);
}

} // namespace brooksound::mandarin
