#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"

#include "Brooksound/ASR/Streaming/Tokenizer.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"

namespace brooksound {

const StreamingChunkGeometry& geometry(StreamingChunkSize size) {
    static const StreamingChunkGeometry table[] = {
        {"160ms", 2560, 160, 1280, 17, 2, 16, Repo::parakeetEou160},
        {"320ms", 10080, 630, 5120, 64, 4, 9, Repo::parakeetEou320},
        {"1280ms", 20480, 1280, 20480, 129, 16, 16, Repo::parakeetEou1280},
    };
    return table[static_cast<int>(size)];
}

namespace StreamingAsrUtils {

void appendConvertedAudio(const quill::audio::AudioBuffer& buffer, const AudioConverter& converter,
                          std::vector<float>& samples) {
    auto converted = converter.convertBuffer(buffer, converter.targetFormat());
    samples.insert(samples.end(), converted.begin(), converted.end());
}

void resetStreamingState(std::vector<float>& audioBuffer, std::vector<int>& tokenIds, int& processedChunks) {
    audioBuffer.clear();
    tokenIds.clear();
    processedChunks = 0;
}

bool flushRemainingAudio(std::vector<float>& samples, size_t windowSize,
                         const std::function<void(const std::vector<float>&)>& processWindow) {
    if (samples.empty()) return false;
    // Whole windows first: nothing appended is dropped.
    size_t consumed = 0;
    try {
        while (samples.size() - consumed > windowSize) {
            std::vector<float> window(samples.begin() + std::ptrdiff_t(consumed),
                                      samples.begin() + std::ptrdiff_t(consumed + windowSize));
            processWindow(window);
            consumed += windowSize;
        }
    } catch (...) {
        samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(consumed));
        throw;
    }
    samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(consumed));
    if (samples.size() < windowSize) samples.resize(windowSize, 0.0f);
    processWindow(samples);
    samples.clear();
    return true;
}

std::string decodeTokens(const std::vector<int>& ids, const Tokenizer& tokenizer) { return tokenizer.decode(ids); }

}  // namespace StreamingAsrUtils
}  // namespace brooksound
