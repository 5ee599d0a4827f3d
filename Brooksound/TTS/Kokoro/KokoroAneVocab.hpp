#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The Kokoro phoneme inventory: one-character symbols to token ids, and the encoding of a phoneme string into
// the id sequence the first stage reads.
namespace brooksound {

struct KokoroAneVocab {
    std::map<std::string, std::int32_t> map;

    // Members whose key is not exactly one character or whose value is not an integer are skipped; an integer
    // outside the 32-bit range is refused (vocabParseFailed naming the key).
    static KokoroAneVocab load(const std::filesystem::path& file);
    // 0, the ids of the scalars found in the map (misses vanish), 0. More than 510 scalars:
    // phonemeSequenceTooLong.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;
};

} // namespace brooksound
