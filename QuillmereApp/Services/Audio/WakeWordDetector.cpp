#include "QuillmereApp/Services/Audio/WakeWordDetector.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {

using quill::ml::OnnxSession;
using quill::ml::OnnxTensor;

std::shared_ptr<quill::ml::OnnxEnvironment> WakeWordDetector::sharedEnvironment() {
    return quill::ml::OnnxEnvironment::shared(quill::ml::OnnxLogLevel::warning);
}

quill::ml::OnnxSessionOptions WakeWordDetector::makeSessionOptions() {
    quill::ml::OnnxSessionOptions options;
    options.intraOpThreads = 1;
    options.optimization = quill::ml::OnnxSessionOptions::Optimization::all;
    options.addConfigEntry("session.intra_op.allow_spinning", "0");
    options.addConfigEntry("session.inter_op.allow_spinning", "0");
    return options;
}

std::filesystem::path WakeWordDetector::modelPath(const std::vector<std::filesystem::path>& resourceFolders, const std::string& baseName) {
    for (const auto& folder : resourceFolders) {
        std::filesystem::path p = folder / (baseName + ".onnx");
        std::error_code ec;
        if (!folder.empty() && std::filesystem::is_regular_file(p, ec)) return p;
    }
    throw AppError::recordingFailed("Wake word model " + baseName + ".onnx is missing from the app bundle");
}

WakeWordDetector::WakeWordDetector(const std::vector<std::filesystem::path>& resourceFolders) : environment_(sharedEnvironment()) {
    auto options = makeSessionOptions();
    melSession_ = OnnxSession::load(environment_, modelPath(resourceFolders, "melspectrogram"), options);
    embeddingSession_ = OnnxSession::load(environment_, modelPath(resourceFolders, "embedding_model"), options);
    classifierSession_ = OnnxSession::load(environment_, modelPath(resourceFolders, "hey_voice"), options);
    melFrames_.reserve(6528);
    embeddings_.reserve(3072);
}

void WakeWordDetector::reset() {
    melFrames_.clear();
    embeddings_.clear();
}

std::vector<float> WakeWordDetector::computeMelFrames(const std::vector<float>& samples) {
    auto out = melSession_->run({{"input", OnnxTensor{{1, int64_t(samples.size())}, samples}}}, "output");
    if (!out) throw AppError::recordingFailed("Wake word mel model returned no output");
    for (float& v : out->values) v = v * 0.1f + 2.0f;
    return std::move(out->values);
}

std::vector<float> WakeWordDetector::computeEmbeddings(const std::vector<float>& windows, int count) {
    auto out = embeddingSession_->run({{"input_1", OnnxTensor{{count, kWindowFrames, kMelBins, 1}, windows}}}, "conv2d_19");
    if (!out) throw AppError::recordingFailed("Wake word embedding model returned no output");
    if (out->values.size() != size_t(count) * kEmbeddingSize) {
        throw AppError::recordingFailed("Wake word embedding model returned " + std::to_string(out->values.size()) + " values");
    }
    return std::move(out->values);
}

float WakeWordDetector::classify() {
    auto out = classifierSession_->run({{"embeddings", OnnxTensor{{1, kEmbeddingCount, kEmbeddingSize}, embeddings_}}}, "score");
    if (!out || out->values.empty()) throw AppError::recordingFailed("Wake word classifier returned no score");
    return out->values.front();
}

std::optional<float> WakeWordDetector::scoreHops(const std::vector<float>& samples, int hopCount) {
    if (hopCount < 1) throw std::invalid_argument("wake word step needs at least one hop, got " + std::to_string(hopCount));
    size_t expected = size_t(hopCount) * kHop + kContext;
    if (samples.size() != expected) {
        throw std::invalid_argument("wake word step of " + std::to_string(hopCount) + " hops needs " + std::to_string(expected) +
                                    " samples, got " + std::to_string(samples.size()));
    }
    std::vector<float> mel = computeMelFrames(samples);
    melFrames_.insert(melFrames_.end(), mel.begin(), mel.end());
    const int64_t frames = int64_t(melFrames_.size() / kMelBins);
    windowBatch_.clear();
    int windows = 0;
    for (int k = std::max(hopCount, kEmbeddingCount) - kEmbeddingCount; k < hopCount; ++k) {
        int64_t back = hopCount - 1 - k;
        int64_t end = frames - kFramesPerHop * back;
        int64_t start = end - kWindowFrames;
        if (start < 0) continue;
        if (windows == 0) windowBatch_.reserve(size_t(hopCount - k) * kWindowFrames * kMelBins);
        windowBatch_.insert(windowBatch_.end(), melFrames_.begin() + start * kMelBins, melFrames_.begin() + end * kMelBins);
        ++windows;
    }
    const size_t keepMel = size_t(kWindowFrames) * kMelBins;
    if (melFrames_.size() > keepMel) melFrames_.erase(melFrames_.begin(), melFrames_.end() - ptrdiff_t(keepMel));
    if (windows == 0) return std::nullopt;
    std::vector<float> emb = computeEmbeddings(windowBatch_, windows);
    embeddings_.insert(embeddings_.end(), emb.begin(), emb.end());
    const size_t keepEmb = size_t(kEmbeddingCount) * kEmbeddingSize;
    if (embeddings_.size() > keepEmb) embeddings_.erase(embeddings_.begin(), embeddings_.end() - ptrdiff_t(keepEmb));
    if (embeddings_.size() != keepEmb) return std::nullopt;
    return classify();
}

std::optional<float> WakeWordDetector::primeAndScore(const std::vector<float>& samples) {
    reset();
    if (samples.size() < size_t(kHop + kContext)) return std::nullopt;
    int n = int((samples.size() - kContext) / kHop);
    size_t take = size_t(n) * kHop + kContext;
    std::vector<float> tail(samples.end() - ptrdiff_t(take), samples.end());
    return scoreHops(tail, n);
}

} // namespace quillmere
