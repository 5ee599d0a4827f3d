#pragma once
// Random-weight models for the LS-EEND and Nemotron-3 diarizer figures.
#include <filesystem>

#include "Brooksound/Diarization/LSEEND/LSEENDModel.hpp"
#include "Brooksound/Diarization/Nemotron3Config.hpp"

namespace benchmodels {

// LS-EEND at the metadata's dimensions: each output frame's mel frames projected to nUnits, encNLayers
// conformer layers (nHeads heads, kernel convKernelSize) and decNLayers attention layers over the chunk's
// frames, a sigmoid head of maxSpeakers, and the six state tensors advanced by every step. The metadata is
// the model's "config" entry. Written unless current; returns the FLOPs of one step.
double prepareLSEEND(const std::filesystem::path& model, const brooksound::LSEENDMetadata& metadata);

// Fused Nemotron-3 for a configuration: the mel chunk's 8x frames projected to 512 (the pre-encode
// embeddings), 17 conformer layers of width 512 over the packed cache, FIFO and chunk rows, a sigmoid head
// of numSpeakers and its 8x repetition as the 10 ms output. Written unless current; returns the FLOPs of one
// chunk.
double prepareNemotron3(const std::filesystem::path& model, const brooksound::Nemotron3Config& config);

} // namespace benchmodels
