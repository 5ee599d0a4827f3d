#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "Brooksound/Diarization/LSEEND/LSEENDModel.hpp"

namespace diartest {

// The illustrative geometry: 16 kHz, hop 160, window 400 (FFT 512), 80 mel bands, 5 output frames of 4 mel
// frames per step, context 3, delay 2, 4 speaker slots, a small state.
brooksound::LSEENDMetadata tinyLSEENDMetadata();

// A tiny LS-EEND model with the real feature names, shapes and types. Every "_new" state equals the old
// state plus one, so the state counts the steps. "probs" comes from the feature band energies: each output
// frame averages its 4 mel frames; slot 0 lights while tone A's bands stand above their running mean, slot 1
// likewise for tone B.
struct TinyLSEENDOptions {
    brooksound::LSEENDMetadata metadata = tinyLSEENDMetadata();
    std::optional<std::string> configText;  // the "config" entry as written (default: the metadata, snake_case)
    bool omitConfig = false;
    bool numberConfig = false;               // "config" holds a number
    std::optional<int> failAtStep;           // the prediction whose enc_scale equals this fails (a gather out of range)
    bool randomInner = false;                // random weights at the metadata's dimensions
};

void writeTinyLSEEND(const std::filesystem::path& folder, const TinyLSEENDOptions& options = {});
std::string snakeCaseConfig(const brooksound::LSEENDMetadata& metadata);

} // namespace diartest
