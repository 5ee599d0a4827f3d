#pragma once
#include <filesystem>

// Random-weight models of the chunked diarizer's real sizes, cached in a folder like the other families.
namespace benchmodels {

// Writes (unless current) "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc" into `folder`:
//  - segmentation: "audio" [1, 1, 160000] -> "segments" [1, 589, 7]; a learned-filter front end (80 filters
//    of 251 taps, stride 10, |x|, max-pool 3), two convolutions of 60 channels (5 taps, max-pool 3), a
//    4-layer bidirectional LSTM of 128, linear layers of 128 and 128 and a 7-class head;
//  - embedding: "waveform" [3, 160000], "mask" [3, 589] -> "embedding" [3, 256]; 80 log-mel bands (400-tap
//    frames every 160 samples as a convolution, power, mel product, log), a ResNet34 of width 32 (blocks
//    3, 4, 6, 3; normalization folded into the convolutions as inference does), mask-weighted statistics
//    pooling (mean and standard deviation) and a linear layer to 256.
void prepareChunkedDiarizationModels(const std::filesystem::path& folder);

} // namespace benchmodels
