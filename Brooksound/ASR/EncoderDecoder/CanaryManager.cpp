#include "Brooksound/ASR/EncoderDecoder/CanaryManager.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/EncoderDecoder/RecognizerUtilities.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound {
namespace fs = std::filesystem;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {

const AppLogger& log() {
    static const AppLogger logger("CanaryManager");
    return logger;
}

constexpr int64_t kWindow = CanaryConfig::maxAudioSamples;
constexpr int64_t kStep = CanaryConfig::maxAudioSamples - CanaryConfig::chunkOverlapSamples;
constexpr int64_t kHidden = CanaryConfig::encoderHiddenSize;
constexpr int64_t kFrames = CanaryConfig::maxEncoderFrames;

// Element 0 of an integer-valued output, through the array's own addressing.
int64_t firstElement(const MLMultiArray& array) { return int64_t(array.value(int64_t(0))); }

// Reads a three-dimensional output element [0, i, j] by the array's strides (half and single read
// in place, other types through their subscript).
class Reader3D {
public:
    explicit Reader3D(const MLMultiArray& a) : a_(a), s1_(a.strides()[1]), s2_(a.strides()[2]) {}
    float operator()(int64_t i, int64_t j) const {
        const int64_t offset = s1_ * i + s2_ * j;
        switch (a_.dataType()) {
        case MLMultiArrayDataType::float16: return quill::ml::halfToFloat(a_.data<uint16_t>()[offset]);
        case MLMultiArrayDataType::float32: return a_.data<float>()[offset];
        default: return float(a_.value({0, i, j}));
        }
    }

private:
    const MLMultiArray& a_;
    int64_t s1_, s2_;
};

} // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

asio::awaitable<std::shared_ptr<CanaryManager>> CanaryManager::load(CanaryPrecision precision, ProgressHandler progress,
                                                                    std::optional<fs::path> modelsDirectory,
                                                                    std::optional<HubSession> session) {
    auto folder = co_await CanaryModels::download(precision, false, std::move(progress), std::move(modelsDirectory),
                                                  std::move(session));
    co_return std::make_shared<CanaryManager>(CanaryModels::load(folder, precision));
}

asio::awaitable<std::string> CanaryManager::transcribe(fs::path url) {
    std::vector<float> samples = AudioConverter().resampleAudioFile(url);
    co_return co_await transcribe(std::move(samples));
}

asio::awaitable<std::string> CanaryManager::transcribe(std::vector<float> samples) {
    co_return co_await isolated([this, &samples] { return transcribeBlocking(samples); });
}

std::vector<std::pair<int64_t, int64_t>> CanaryManager::windowPlan(int64_t n) {
    return RecognizerUtilities::windowPlan(n, kWindow, kStep);
}

std::string CanaryManager::transcribeBlocking(const std::vector<float>& samples) const {
    const auto plan = windowPlan(int64_t(samples.size()));
    std::vector<int64_t> joined;
    for (const auto& [start, end] : plan) {
        auto tokens = transcribeWindow(samples.data() + start, end - start);
        joined = plan.size() == 1 ? std::move(tokens) : RecognizerUtilities::mergeOverlappingTokens(joined, tokens, 32, 4);
    }
    return tokensToText(joined);
}

std::vector<int64_t> CanaryManager::transcribeWindow(const float* samples, int64_t count) const {
    auto [processed, processedLength] = runPreprocessor(samples, count);
    auto [encoded, encoderLength] = runEncoder(processed, *processedLength);
    auto [embeddings, mask] = prepareDecoderInputs(*encoded, encoderLength);
    return decodeGreedy(embeddings, mask);
}

std::pair<MLMultiArrayPtr, MLMultiArrayPtr> CanaryManager::runPreprocessor(const float* samples, int64_t count) const {
    int64_t m = std::max<int64_t>(count, 0);
    if (m > kWindow) {
        log().warning("Audio " + std::to_string(m) + " samples > 15 s window; truncating to " + std::to_string(kWindow));
        m = kWindow;
    }
    auto signal = MLMultiArray::make({1, kWindow}, MLMultiArrayDataType::float32);
    if (m > 0) std::memcpy(signal->data<float>(), samples, size_t(m) * sizeof(float));
    auto length = RecognizerUtilities::int32Scalar(m);
    quill::ml::MLDictionaryFeatureProvider input;
    input.set("audio_signal", signal);
    input.set("audio_length", length);
    auto out = models_.preprocessor->prediction(input);
    auto processed = out->multiArray("processed");
    auto processedLength = out->multiArray("processed_length");
    if (!processed || !processedLength) throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
    if (processedLength->count() < 1)
        throw ASRError::processingFailed("Canary preprocessor output `processed_length` has shape " +
                                         quill::ml::shapeToString(processedLength->shape()) + " and holds no element");
    return {processed, processedLength};
}

std::pair<MLMultiArrayPtr, int64_t> CanaryManager::runEncoder(const MLMultiArrayPtr& processed,
                                                              const MLMultiArray& processedLength) const {
    auto featuresLength = RecognizerUtilities::int32Scalar(firstElement(processedLength));
    quill::ml::MLDictionaryFeatureProvider input;
    input.set("features", processed);
    input.set("features_length", featuresLength);
    auto out = models_.encoder->prediction(input);
    auto encoded = out->multiArray("encoder");
    if (!encoded) throw ASRError::processingFailed("Canary encoder produced no `encoder`");
    const auto& shape = encoded->shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < kHidden || shape[2] < kFrames)
        throw ASRError::processingFailed("Canary encoder output `encoder` has shape " + quill::ml::shapeToString(shape) +
                                         ", expected [1, 1024, 188]");
    int64_t length = kFrames;
    if (auto lengthArray = out->multiArray("encoder_length"); lengthArray && lengthArray->count() > 0)
        length = firstElement(*lengthArray);
    return {encoded, length};
}

std::pair<MLMultiArrayPtr, MLMultiArrayPtr> CanaryManager::prepareDecoderInputs(const MLMultiArray& encoderOutput,
                                                                                int64_t encoderLength) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3 || shape[1] < kHidden || shape[2] < kFrames)
        throw ASRError::processingFailed("Canary encoder output `encoder` has shape " + quill::ml::shapeToString(shape) +
                                         ", expected [1, 1024, 188]");
    auto embeddings = MLMultiArray::make({1, kFrames, kHidden}, MLMultiArrayDataType::float32);
    float* dst = embeddings->data<float>();
    Reader3D read(encoderOutput);
    for (int64_t t = 0; t < kFrames; ++t)
        for (int64_t c = 0; c < kHidden; ++c) dst[t * kHidden + c] = read(c, t);
    auto mask = MLMultiArray::make({1, kFrames}, MLMultiArrayDataType::float32);
    // Frame 0 stays open even for an empty window.
    const int64_t open = std::max<int64_t>(1, std::min(encoderLength, kFrames));
    for (int64_t t = 0; t < open; ++t) mask->data<float>()[t] = 1.0f;
    return {embeddings, mask};
}

int64_t CanaryManager::decoderLength() const {
    const auto* input = models_.decoder->modelDescription().input("input_ids");
    if (!input || !input->multiArrayConstraint || input->multiArrayConstraint->shape.empty())
        return CanaryConfig::maxDecoderLength;
    const int64_t last = input->multiArrayConstraint->shape.back();
    // A flexible dimension gives no length either.
    return last > 0 ? last : CanaryConfig::maxDecoderLength;
}

std::vector<int64_t> CanaryManager::decodeGreedy(const MLMultiArrayPtr& encoderEmbeddings,
                                                 const MLMultiArrayPtr& encoderMask) const {
    const int64_t L = decoderLength();
    auto inputIds = MLMultiArray::make({1, L}, MLMultiArrayDataType::int32);
    auto decoderMask = MLMultiArray::make({1, L}, MLMultiArrayDataType::float32);
    const int64_t promptLength = int64_t(prompt_.size());
    for (int64_t i = 0; i < std::min(L, promptLength); ++i) {
        inputIds->data<int32_t>()[i] = prompt_[size_t(i)];
        decoderMask->data<float>()[i] = 1.0f;
    }
    auto hidden = MLMultiArray::make({1, kHidden}, MLMultiArrayDataType::float32);
    if (promptLength >= L) return {};
    if (promptLength < 1) throw ASRError::processingFailed("Canary decoding needs a prompt of at least one token");

    quill::ml::MLDictionaryFeatureProvider decoderInput;
    decoderInput.set("input_ids", inputIds);
    decoderInput.set("decoder_mask", decoderMask);
    decoderInput.set("encoder_embeddings", encoderEmbeddings);
    decoderInput.set("encoder_mask", encoderMask);
    quill::ml::MLDictionaryFeatureProvider projectionInput;
    projectionInput.set("hidden", hidden);

    int64_t filled = promptLength;
    std::vector<int64_t> generated;
    while (true) {
        auto out = models_.decoder->prediction(decoderInput);
        auto states = out->multiArray("decoder");
        if (!states) throw ASRError::processingFailed("Canary decoder produced no `decoder`");
        const auto& shape = states->shape();
        if (shape.size() != 3 || shape[0] < 1 || shape[1] < L || shape[2] < kHidden)
            throw ASRError::processingFailed("Canary decoder output `decoder` has shape " + quill::ml::shapeToString(shape) +
                                             ", expected [1, " + std::to_string(L) + ", 1024]");
        Reader3D read(*states);
        float* h = hidden->data<float>();
        for (int64_t c = 0; c < kHidden; ++c) h[c] = read(filled - 1, c);
        auto projected = models_.projection->prediction(projectionInput);
        auto logits = projected->multiArray("logits");
        if (!logits) throw ASRError::processingFailed("Canary projection produced no `logits`");
        if (logits->count() == 0)
            throw ASRError::processingFailed("Canary projection output `logits` has shape " +
                                             quill::ml::shapeToString(logits->shape()) + " and holds no score");
        const int64_t token = argmaxToken(*logits);
        if (token == CanaryConfig::eosTokenId) break;
        generated.push_back(token);
        inputIds->data<int32_t>()[filled] = int32_t(token);
        decoderMask->data<float>()[filled] = 1.0f;
        ++filled;
        if (filled == L) break;
    }
    return generated;
}

int64_t CanaryManager::argmaxToken(const MLMultiArray& logits) {
    float best = std::numeric_limits<float>::lowest();
    int64_t index = 0;
    const int64_t n = logits.count();
    const bool contiguous = logits.isContiguous();
    for (int64_t i = 0; i < n; ++i) {
        float v;
        if (contiguous && logits.dataType() == MLMultiArrayDataType::float32) v = logits.data<float>()[i];
        else if (contiguous && logits.dataType() == MLMultiArrayDataType::float16) v = quill::ml::halfToFloat(logits.data<uint16_t>()[i]);
        else v = float(logits.value(i));
        if (v > best) {
            best = v;
            index = i;
        }
    }
    return index;
}

std::string CanaryManager::cleanDecodedText(const std::string& text) {
    // Special-token marks: "<|", characters other than a bar, "|>".
    std::string stripped;
    stripped.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "<|") == 0) {
            size_t j = i + 2;
            while (j < text.size() && text[j] != '|') ++j;
            if (j + 1 < text.size() && text[j + 1] == '>') {
                i = j + 2;
                continue;
            }
        }
        stripped += text[i++];
    }
    // Trim tabs and Unicode space separators, never line breaks.
    const auto isTrimmed = [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; };
    const auto* s = reinterpret_cast<const uint8_t*>(stripped.data());
    const int32_t length = int32_t(stripped.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isTrimmed(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (c < 0 || !isTrimmed(c)) break;
        end = previous;
    }
    return stripped.substr(size_t(begin), size_t(end - begin));
}

std::string CanaryManager::tokensToText(const std::vector<int64_t>& tokens) const {
    std::vector<int> ids;
    ids.reserve(tokens.size());
    for (int64_t t : tokens) ids.push_back(int(t));
    return cleanDecodedText(models_.tokenizer->decode(ids));
}

} // namespace brooksound
