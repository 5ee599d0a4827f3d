#include "Brooksound/Diarization/EmbeddingExtractor.hpp"

#include <algorithm>
#include <cstring>

namespace brooksound {

using quill::ml::MLFeatureValue;
using quill::ml::MLMultiArrayDataType;

namespace {
// Doubles the filled prefix of data until `length` values are filled.
void repeatPrefix(float* data, int64_t filled, int64_t length) {
    while (filled > 0 && filled < length) {
        const int64_t n = std::min(length - filled, filled);
        std::memcpy(data + filled, data, size_t(n) * sizeof(float));
        filled += n;
    }
}
} // namespace

EmbeddingExtractor::EmbeddingExtractor(quill::ml::MLModelPtr embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)), logger_("EmbeddingExtractor"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

int64_t EmbeddingExtractor::validMaskFrames(int64_t maskLength, int64_t audioCount) {
    const __int128 scaled = (__int128(maskLength) * audioCount + 80000) / kWindowSamples;
    return int64_t(std::min<__int128>(maskLength, scaled));
}

void EmbeddingExtractor::fillWaveform(std::span<const float> audio, quill::ml::MLMultiArray& waveform) {
    float* data = waveform.data<float>();
    const int64_t copied = std::min<int64_t>(int64_t(audio.size()), waveform.count());
    std::memcpy(data, audio.data(), size_t(copied) * sizeof(float));
    if (copied > 0 && copied < kWindowSamples) repeatPrefix(data, copied, kWindowSamples);
}

std::vector<std::vector<float>> EmbeddingExtractor::extractEmbeddings(std::span<const float> audio,
                                                                      const std::vector<std::vector<float>>& masks,
                                                                      float minActivityThreshold) const {
    std::vector<std::vector<float>> embeddings;
    if (masks.empty()) return embeddings;
    const int64_t m = int64_t(masks.front().size());
    auto waveform = memoryOptimizer_->createAlignedArray({3, kWindowSamples}, MLMultiArrayDataType::float32);
    auto maskArray = memoryOptimizer_->createAlignedArray({3, std::max<int64_t>(m, 1)}, MLMultiArrayDataType::float32);
    fillWaveform(audio, *waveform);
    const int64_t valid = validMaskFrames(m, int64_t(audio.size()));
    const std::vector<float> zero(kEmbeddingSize, 0.0f);

    for (const auto& mask : masks) {
        float sum = 0;
        for (float v : mask) sum += v;
        if (minActivityThreshold > sum) {
            embeddings.push_back(zero);
            continue;
        }
        float* row = maskArray->data<float>();
        std::fill(row, row + maskArray->count(), 0.0f);
        // Masks longer than the first are cut to its length; shorter ones fill what they have.
        const int64_t usable = std::min<int64_t>({valid, int64_t(mask.size()), m});
        std::memcpy(row, mask.data(), size_t(std::max<int64_t>(usable, 0)) * sizeof(float));
        if (usable > 0) repeatPrefix(row, usable, m);

        ZeroCopyDiarizerFeatureProvider input({{"waveform", MLFeatureValue::fromMultiArray(waveform)},
                                               {"mask", MLFeatureValue::fromMultiArray(maskArray)}});
        auto output = wespeakerModel_->prediction(input);
        auto out = output ? output->multiArray("embedding") : nullptr;
        // An output too small for one row is treated like a missing one.
        const int64_t rowLength = !out ? 0 : out->shape().size() >= 2 && out->shape()[0] > 0 ? out->count() / out->shape()[0] : out->count();
        if (!out || rowLength < int64_t(kEmbeddingSize)) {
            embeddings.push_back(zero);
            continue;
        }
        auto view = memoryOptimizer_->makeView(out, {int64_t(kEmbeddingSize)}, 0);
        embeddings.push_back(view->toFloats());
    }
    return embeddings;
}

} // namespace brooksound
