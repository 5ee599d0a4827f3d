#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// One Kokoro voice: 510 style rows of 256 floats, row r for a phoneme string of r + 1 phonemes. Each row is the
// timbre half (values 0-127) followed by the prosody half (128-255).
namespace brooksound {

class KokoroAneVoicePack {
public:
    static constexpr std::size_t elementCount = 510 * 256;
    static constexpr std::size_t rawByteCount = elementCount * 4;

    // The raw cached form: little-endian float32, rows in order, no header.
    static KokoroAneVoicePack load(const std::filesystem::path& file);
    // The published JSON form: keys "1" ... "510", each an array of 256 numbers; other keys are ignored.
    static KokoroAneVoicePack fromJsonData(const std::string& jsonData);
    // Validates the count (invalidVoicePack otherwise).
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // (prosody half = style_s, timbre half = style_timbre) of the row for `phonemeCount`, clamped to the table.
    std::pair<std::vector<float>, std::vector<float>> style(long long phonemeCount) const;
    // The raw file layout of the storage.
    std::string rawData() const;
    const std::vector<float>& storage() const { return storage_; }

private:
    std::vector<float> storage_;
};

} // namespace brooksound
