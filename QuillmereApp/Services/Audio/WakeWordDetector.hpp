#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MLRuntime/OnnxModel.hpp"
#include "QuillmereApp/Services/Audio/WakeWordStreamProcessor.hpp"

namespace quillmere {

// Scores 16 kHz mono audio for the wake phrase with three models: mel frames (32 values each), embeddings
// of 76-frame windows (96 values each) and a classifier over the last 16 embeddings. Carries frames and
// embeddings between steps so that a step needs only its new hops plus 480 samples of context.
// Not safe for concurrent use: created on the main thread, then used only on the wake-word queue.
class WakeWordDetector final : public WakeWordScoring {
public:
    static constexpr int kHop = 1280;
    static constexpr int kContext = 480;
    static constexpr int kMelBins = 32;
    static constexpr int kWindowFrames = 76;
    static constexpr int kEmbeddingSize = 96;
    static constexpr int kEmbeddingCount = 16;
    static constexpr int kFramesPerHop = 8;

    // Loads "melspectrogram.onnx", "embedding_model.onnx" and "hey_voice.onnx", in this order, each from the
    // first resource folder that has it (never from a path of the configuration); the first failure is
    // thrown (AppError.recordingFailed for a missing file).
    explicit WakeWordDetector(const std::vector<std::filesystem::path>& resourceFolders);

    // One environment for every detector of the process.
    static std::shared_ptr<quill::ml::OnnxEnvironment> sharedEnvironment();
    static quill::ml::OnnxSessionOptions makeSessionOptions();
    static std::filesystem::path modelPath(const std::vector<std::filesystem::path>& resourceFolders, const std::string& baseName);

    void reset() override;
    // One step over hopCount new hops: samples holds hopCount × 1280 + 480 values. Throws
    // std::invalid_argument for any other count or a hop count below 1.
    std::optional<float> scoreHops(const std::vector<float>& samples, int hopCount) override;
    // Resets and scores a whole buffer (the latest whole hops of it).
    std::optional<float> primeAndScore(const std::vector<float>& samples) override;

    bool isPrimed() const override { return embeddings_.size() == size_t(kEmbeddingCount * kEmbeddingSize); }
    const std::vector<float>& melFrames() const { return melFrames_; }
    const std::vector<float>& embeddings() const { return embeddings_; }
    const std::shared_ptr<quill::ml::OnnxEnvironment>& environment() const { return environment_; }

private:
    std::vector<float> computeMelFrames(const std::vector<float>& samples);
    std::vector<float> computeEmbeddings(const std::vector<float>& windows, int count);
    float classify();

    std::shared_ptr<quill::ml::OnnxEnvironment> environment_;
    std::shared_ptr<quill::ml::OnnxSession> melSession_;
    std::shared_ptr<quill::ml::OnnxSession> embeddingSession_;
    std::shared_ptr<quill::ml::OnnxSession> classifierSession_;
    std::vector<float> melFrames_;
    std::vector<float> embeddings_;
    std::vector<float> windowBatch_;
};

} // namespace quillmere
