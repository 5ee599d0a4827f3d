#pragma once
#include <array>
#include <optional>
#include <string>

namespace brooksound {

// The English streaming model's chunk lengths; the raw value is the length in milliseconds.
enum class NemotronChunkSize { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

inline constexpr std::array<NemotronChunkSize, 3> allNemotronChunkSizes{NemotronChunkSize::ms2240,
                                                                        NemotronChunkSize::ms1120,
                                                                        NemotronChunkSize::ms560};
inline int rawValue(NemotronChunkSize size) { return static_cast<int>(size); }
inline std::optional<NemotronChunkSize> nemotronChunkSize(int rawValue) {
    for (auto size : allNemotronChunkSizes)
        if (static_cast<int>(size) == rawValue) return size;
    return std::nullopt;
}
// The model sub-folder: "nemotron_coreml_<ms>ms".
inline std::string folderName(NemotronChunkSize size) {
    return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms";
}

}  // namespace brooksound
