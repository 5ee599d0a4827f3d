#pragma once
#include <filesystem>

// Writes (unless current) the offline diarizer's repository folder "speaker-diarization" under `root` with
// random weights of the real sizes:
//  - "Segmentation.mlmodelc": "audio" [n, 1, 160000] -> "segments" [n, 589, 7]; the learned-filter front end
//    (80 filters of 251 taps, stride 10, |x|, max-pool 3; two convolutions of 60 channels), a 4-layer
//    bidirectional LSTM of 128, two linear layers of 128 and a 7-class head;
//  - "FBank.mlmodelc": "audio" [1, 1, 160000] -> "fbank_features" [1, 1, 80, 998] (400-tap frames every 160
//    samples as a convolution, power, mel product, log);
//  - "Embedding.mlmodelc": "fbank_features" and "weights" [1, 589] -> "embedding" [1, 256]; a ResNet34 of
//    width 32 (blocks 3, 4, 6, 3), weighted statistics pooling and a linear layer;
//  - "PldaRho.mlmodelc": "embeddings" [n, 256] -> "rho" [n, 128]; and "plda-parameters.json" (psi of ones).
void prepareOfflineDiarizationModels(const std::filesystem::path& root);
