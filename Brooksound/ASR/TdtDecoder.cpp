#include "Brooksound/ASR/TdtDecoder.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include <cblas.h>
#include <climits>
#include <cmath>
#include <cstring>
#include <unicode/utf8.h>

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLFeatureValue;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;
using quill::ml::shapeToString;

float clampProbability(float p) {
    if (!std::isfinite(p)) return 0;
    p = std::min(p, 1.0f);
    return p < 0 ? 0 : p;
}

EncoderFrameView::EncoderFrameView(MLMultiArrayPtr encoderOutput, int64_t validLength, int64_t expectedHiddenSize)
    : hiddenSize(expectedHiddenSize), array_(std::move(encoderOutput)) {
    const auto& shape = array_->shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + shapeToString(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    if (shape[1] == expectedHiddenSize) {
        timeAxis = 2;
        hiddenAxis = 1;
    } else if (shape[2] == expectedHiddenSize) {
        timeAxis = 1;
        hiddenAxis = 2;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + shapeToString(shape) + ", expected " +
                                         std::to_string(expectedHiddenSize));
    }
    timeStride = array_->strides()[size_t(timeAxis)];
    hiddenStride = array_->strides()[size_t(hiddenAxis)];
    count = std::min<int64_t>(shape[size_t(timeAxis)], validLength);
    if (count < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (array_->dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed(std::string("Unsupported encoder output type: ") +
                                         quill::ml::dataTypeName(array_->dataType()));
    // A negative time stride addresses frame t from the far end of the axis.
    timeBaseOffset = timeStride < 0 ? -timeStride * (shape[size_t(timeAxis)] - 1) : 0;
    base_ = array_->data<float>();
}

void EncoderFrameView::copyFrame(int64_t t, float* destination, int64_t destinationStride) const {
    if (t < 0 || t >= count) throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(t));
    const float* src = base_ + t * timeStride + timeBaseOffset;
    if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (hiddenSize > INT_MAX) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (hiddenStride > INT_MAX || hiddenStride < INT_MIN)
        throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (destinationStride > INT_MAX || destinationStride < INT_MIN)
        throw ASRError::processingFailed("Destination stride exceeds supported range");
    if (hiddenStride == 1 && destinationStride == 1) {
        if (src != destination) std::memmove(destination, src, size_t(hiddenSize) * sizeof(float));
    } else {
        cblas_scopy(int(hiddenSize), src, int(hiddenStride), destination, int(destinationStride));
    }
}

std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
    if (name == "encoder_step") return MLFeatureValue::fromMultiArray(encoderStep);
    if (name == "decoder_step") return MLFeatureValue::fromMultiArray(decoderStep);
    return std::nullopt;
}

TdtModelInference::StepArrays TdtModelInference::makeStepArrays(int64_t encoderHiddenSize) {
    StepArrays a;
    a.targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    a.targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    a.targetLength->data<int32_t>()[0] = 1;
    a.encoderStep = MLMultiArray::make({1, encoderHiddenSize, 1}, MLMultiArrayDataType::float32);
    a.decoderStep = MLMultiArray::make({1, kDecoderHiddenSize, 1}, MLMultiArrayDataType::float32);
    a.tokenId = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    a.tokenProb = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
    a.duration = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    a.jointInput = std::make_shared<ReusableJointInputProvider>(a.encoderStep, a.decoderStep);
    return a;
}

MLMultiArrayPtr TdtModelInference::requiredMultiArray(const quill::ml::MLFeatureProvider& p, const std::string& name,
                                                      const std::string& message) {
    auto a = p.multiArray(name);
    if (!a) throw ASRError::processingFailed(message);
    return a;
}

MLMultiArrayPtr TdtModelInference::runDecoder(int label, TdtDecoderState& state, const quill::ml::MLModel& decoder,
                                              StepArrays& arrays) {
    arrays.targets->data<int32_t>()[0] = label;
    MLDictionaryFeatureProvider input{{"targets", arrays.targets},
                                      {"target_length", arrays.targetLength},
                                      {"h_in", state.hiddenState},
                                      {"c_in", state.cellState}};
    // The new state is written straight into fresh arrays, then swapped in; writing into the input
    // arrays themselves would alias the prediction's inputs.
    predictionOptions.outputBackings = {};
    auto out = decoder.prediction(input, predictionOptions);
    state.update(*out);
    return requiredMultiArray(*out, "decoder", "Invalid decoder output");
}

MLMultiArrayPtr TdtModelInference::prepareDecoderStep(const MLMultiArray& projection, MLMultiArrayPtr destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + shapeToString(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed(std::string("Unsupported decoder projection type: ") +
                                         quill::ml::dataTypeName(projection.dataType()));
    int timeAxis, hiddenAxis;
    if (shape[2] == kDecoderHiddenSize) {
        timeAxis = 1;
        hiddenAxis = 2;
    } else if (shape[1] == kDecoderHiddenSize) {
        timeAxis = 2;
        hiddenAxis = 1;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeToString(shape));
    }
    if (shape[size_t(timeAxis)] != 1)
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeToString(shape));
    if (destination) {
        const auto& d = destination->shape();
        if (destination->dataType() != MLMultiArrayDataType::float32 || d != std::vector<int64_t>{1, kDecoderHiddenSize, 1}) {
            std::string dims;
            for (size_t i = 0; i < d.size(); ++i) {
                if (i) dims += 'x';
                dims += std::to_string(d[i]);
            }
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + dims);
        }
    } else {
        destination = MLMultiArray::make({1, kDecoderHiddenSize, 1}, MLMultiArrayDataType::float32);
    }
    int64_t srcStride = projection.strides()[size_t(hiddenAxis)];
    int64_t dstStride = destination->strides()[1];
    if (dstStride > INT_MAX) throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (srcStride > INT_MAX || srcStride < INT_MIN)
        throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    cblas_scopy(int(kDecoderHiddenSize), projection.data<float>(), int(srcStride), destination->data<float>(),
                int(dstStride));
    return destination;
}

std::optional<std::vector<int>> TdtModelInference::readInt32Array(const quill::ml::MLFeatureProvider& p,
                                                                  const std::string& name) {
    auto a = p.multiArray(name);
    if (!a) return std::nullopt;
    if (a->dataType() != MLMultiArrayDataType::int32)
        throw ASRError::processingFailed("Expected Int32 for " + name + ", got " +
                                         std::to_string(static_cast<int>(a->dataType())));
    std::vector<int32_t> raw(size_t(a->count()));
    a->readInt32(raw.data());
    return std::vector<int>(raw.begin(), raw.end());
}

std::optional<std::vector<float>> TdtModelInference::readFloat32Array(const quill::ml::MLFeatureProvider& p,
                                                                      const std::string& name) {
    auto a = p.multiArray(name);
    if (!a) return std::nullopt;
    if (a->dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Expected Float32 for " + name + ", got " +
                                         std::to_string(static_cast<int>(a->dataType())));
    return a->toFloats();
}

JointDecision TdtModelInference::runJointDecision(const EncoderFrameView& view, int64_t frame,
                                                  const quill::ml::MLModel& joint, StepArrays& arrays, bool wantTopK) {
    view.copyFrame(frame, arrays.encoderStep->data<float>(), arrays.encoderStep->strides()[1]);
    predictionOptions.outputBackings = {
        {"token_id", arrays.tokenId}, {"token_prob", arrays.tokenProb}, {"duration", arrays.duration}};
    auto out = joint.prediction(*arrays.jointInput, predictionOptions);
    auto id = out->multiArray("token_id");
    if (!id) throw ASRError::processingFailed("Joint decision output missing token_id");
    auto prob = out->multiArray("token_prob");
    if (!prob) throw ASRError::processingFailed("Joint decision output missing token_prob");
    auto dur = out->multiArray("duration");
    if (!dur) throw ASRError::processingFailed("Joint decision output missing duration");
    if (id->count() != 1 || prob->count() != 1 || dur->count() != 1)
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    JointDecision d;
    d.tokenId = static_cast<int>(id->value(0));
    d.probability = static_cast<float>(prob->value(0));
    d.durationBin = static_cast<int>(dur->value(0));
    if (wantTopK) {
        auto ids = readInt32Array(*out, "top_k_ids");
        auto logits = readFloat32Array(*out, "top_k_logits");
        if (ids.has_value() != logits.has_value())
            throw ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        if (ids && ids->size() != logits->size())
            throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) +
                                             " vs " + std::to_string(logits->size()));
        d.topKIds = std::move(ids);
        d.topKLogits = std::move(logits);
    }
    return d;
}

// ---- script filter ----

namespace {
const std::string kMark = "\u2581";

std::string withoutMarks(std::string piece) {
    for (size_t p; (p = piece.find(kMark)) != std::string::npos;) piece.erase(p, kMark.size());
    return piece;
}

template <class Pred>
bool allScalars(const std::string& piece, Pred pred) {
    int32_t i = 0, n = int32_t(piece.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(piece.data(), i, n, c);
        if (c < 0 || !pred(c)) return false;
    }
    return true;
}
bool in(UChar32 c, UChar32 lo, UChar32 hi) { return c >= lo && c <= hi; }
} // namespace

bool TokenLanguageFilter::isLatin(const std::string& piece) {
    return allScalars(piece, [](UChar32 c) {
        return in(c, 0x20, 0x7F) || in(c, 0xA0, 0xFF) || in(c, 0x100, 0x24F) || in(c, 0x300, 0x36F) ||
               in(c, 0x1E00, 0x1EFF);
    });
}
bool TokenLanguageFilter::isCyrillic(const std::string& piece) {
    return allScalars(piece, [](UChar32 c) {
        return in(c, 0x20, 0x40) || in(c, 0x5B, 0x60) || in(c, 0x7B, 0x7F) || in(c, 0x400, 0x4FF);
    });
}
bool TokenLanguageFilter::isGreek(const std::string& piece) {
    return allScalars(piece, [](UChar32 c) {
        return in(c, 0x20, 0x40) || in(c, 0x5B, 0x60) || in(c, 0x7B, 0x7F) || in(c, 0x300, 0x3FF) ||
               in(c, 0x1F00, 0x1FFF);
    });
}

const std::set<int>& TokenLanguageFilter::frenchOverrideTokenIds() {
    static const std::set<int> ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                   5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                   4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                   547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

void TokenLanguageFilter::applyScriptFilter(int& token, float& probability,
                                            const std::optional<std::vector<int>>& topKIds,
                                            const std::optional<std::vector<float>>& topKLogits,
                                            std::optional<Language> language,
                                            const std::unordered_map<int, std::string>* vocabulary, int blankId) {
    if (token == blankId || !language || !vocabulary || !topKIds || !topKLogits || topKIds->empty() ||
        vocabulary->empty())
        return;
    auto it = vocabulary->find(token);
    if (it == vocabulary->end()) return;
    std::string piece = withoutMarks(it->second);
    if (piece.empty()) return;
    Script script = languageScript(*language);
    bool ok = script == Script::latin ? isLatin(piece) : script == Script::cyrillic ? isCyrillic(piece) : isGreek(piece);
    if (ok) return;
    if (auto choice = selectTopKTokenForScript(*topKIds, *topKLogits, *vocabulary, script)) {
        token = choice->tokenId;
        probability = clampProbability(choice->probability);
    }
}

void TokenLanguageFilter::applyFrenchOverride(int& token, float& probability,
                                              const std::optional<std::vector<int>>& topKIds,
                                              const std::optional<std::vector<float>>& topKLogits,
                                              const std::unordered_map<int, std::string>* vocabulary, int blankId) {
    const auto& french = frenchOverrideTokenIds();
    if (token == blankId || !french.count(token) || !topKIds || !topKLogits) return;
    size_t n = std::min(topKIds->size(), topKLogits->size());
    if (n == 0) return;
    std::optional<size_t> best;
    for (size_t i = 0; i < n; ++i) {
        int id = (*topKIds)[i];
        if (id == blankId || french.count(id) || !vocabulary || vocabulary->empty()) continue;
        auto it = vocabulary->find(id);
        if (it == vocabulary->end() || !isLatin(withoutMarks(it->second))) continue;
        if (!best || (*topKLogits)[i] > (*topKLogits)[*best]) best = i;
    }
    if (!best) return;
    float m = *std::max_element(topKLogits->begin(), topKLogits->end());
    double sum = 0;
    for (float l : *topKLogits) sum += std::exp(double(l) - m);
    token = (*topKIds)[*best];
    probability = sum > 0 ? float(std::exp(double((*topKLogits)[*best]) - m) / sum) : 0.0f;
}

// ---- greedy search ----

int TdtDecoderV3::durationForBin(int bin) const {
    const auto& bins = config.tdtConfig.durationBins;
    if (bin < 0 || bin >= int(bins.size()))
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(bin));
    return bins[size_t(bin)];
}

TdtHypothesis TdtDecoderV3::decode(const TdtDecodeRequest& r, TdtDecoderState& state) {
    TdtHypothesis hyp;
    hyp.decState = state;
    if (r.encoderSequenceLength < 2) return hyp;
    const auto& tdt = config.tdtConfig;
    const int blank = tdt.blankId;
    EncoderFrameView view(r.encoderOutput, r.encoderSequenceLength, config.encoderHiddenSize);
    const int limit = std::min(r.actualAudioFrames, r.encoderSequenceLength);
    const int lastFrame = limit - 1;

    int t;
    if (r.startFrame) {
        t = *r.startFrame;
    } else if (state.timeJump) {
        int j = *state.timeJump;
        t = (j == 0 && r.contextFrameAdjustment == 0) ? 25 : std::max(0, j + r.contextFrameAdjustment);
    } else {
        t = r.contextFrameAdjustment;
    }
    if (t >= limit) return hyp;

    auto arrays = TdtModelInference::makeStepArrays(config.encoderHiddenSize);
    const auto& decoder = *r.decoderModel;
    const auto& joint = *r.jointModel;
    const bool wantTopK = r.language.has_value();
    const bool french = r.language && languageCode(*r.language) == "fr";

    std::optional<int> lastToken = state.lastToken;
    MLMultiArrayPtr cached = state.predictorOutput;
    MLMultiArrayPtr entryPredictorOutput = state.predictorOutput;
    // The working state shares the caller's arrays until a decoder step replaces them.
    TdtDecoderState& working = state;

    if (!state.lastToken && !state.predictorOutput) {
        working.zero();
        cached = modelInference.runDecoder(blank, working, decoder, arrays);
        entryPredictorOutput = nullptr;
    }

    auto projection = [&]() -> MLMultiArrayPtr {
        if (cached) return cached;
        return modelInference.runDecoder(lastToken.value_or(blank), working, decoder, arrays);
    };
    auto evaluate = [&](int frame) {
        auto d = modelInference.runJointDecision(view, frame, joint, arrays, wantTopK);
        d.probability = clampProbability(d.probability);
        TokenLanguageFilter::applyScriptFilter(d.tokenId, d.probability, d.topKIds, d.topKLogits, r.language,
                                               r.vocabulary, blank);
        if (french && d.topKIds && d.topKLogits && r.vocabulary)
            TokenLanguageFilter::applyFrenchOverride(d.tokenId, d.probability, d.topKIds, d.topKLogits, r.vocabulary,
                                                     blank);
        return d;
    };
    auto record = [&](int y, int absoluteFrame, float p, int d) {
        if (r.firstKeptFrame && absoluteFrame < *r.firstKeptFrame) {
            hyp.suppressedTokens.push_back(y);
            hyp.suppressedTimestamps.push_back(absoluteFrame);
        } else {
            hyp.ySequence.push_back(y);
            hyp.timestamps.push_back(absoluteFrame);
            hyp.tokenConfidences.push_back(p);
            hyp.tokenDurations.push_back(d);
            hyp.score += p;
        }
    };

    int emissionFrame = -1, symbolsAtFrame = 0, tokensFound = 0;
    while (t < limit) {
        // A cancelled caller stops the window here rather than after every frame is decoded.
        quill::throwIfCancellationRequested();
        TdtModelInference::prepareDecoderStep(*projection(), arrays.decoderStep);
        auto jd = evaluate(t);
        int y = jd.tokenId;
        float p = jd.probability;
        int d = durationForBin(jd.durationBin);
        if (y == blank) {
            d = std::max(d, 1);
        } else if (d == 0 && t == emissionFrame && symbolsAtFrame > 0) {
            d = 1;
        }
        int next = t + d;
        while (y == blank && next < limit) {
            t = next;
            jd = evaluate(t);
            y = jd.tokenId;
            p = jd.probability;
            d = durationForBin(jd.durationBin);
            if (y == blank) d = std::max(d, 1);
            next = t + d;
        }
        if (next >= limit) {
            t = next;
            break;
        }
        if (++tokensFound > tdt.maxTokensPerChunk) {
            t = next;
            break;
        }
        record(y, t + r.globalFrameOffset, p, d);
        cached = modelInference.runDecoder(y, working, decoder, arrays);
        lastToken = y;
        bool forced = false;
        if (t == emissionFrame) {
            ++symbolsAtFrame;
            forced = symbolsAtFrame >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep <= 1) {
            forced = true;
        } else {
            symbolsAtFrame = 1;
            emissionFrame = t;
        }
        if (forced) {
            next = std::min(lastFrame, next + 1);
            symbolsAtFrame = 0;
            emissionFrame = -1;
        }
        t = next;
    }
    const int mainLoopEnd = t;

    if (r.isLastChunk && tdt.maxSymbolsPerStep >= 1) {
        int T = t, blanks = 0;
        const int64_t count = view.count;
        for (int k = 0; k < tdt.maxSymbolsPerStep && blanks < tdt.consecutiveBlankLimit; ++k) {
            int frames[3] = {int(std::min<int64_t>(count - 1, T)), int(std::min<int64_t>(count - 1, lastFrame)),
                             int(std::min<int64_t>(count - 1, std::max(0, limit - 2)))};
            TdtModelInference::prepareDecoderStep(*projection(), arrays.decoderStep);
            auto jd = modelInference.runJointDecision(view, frames[k % 3], joint, arrays, wantTopK);
            float p = clampProbability(jd.probability);
            int d = durationForBin(jd.durationBin);
            if (jd.tokenId == blank) {
                ++blanks;
            } else {
                record(jd.tokenId, std::min(lastFrame, T) + r.globalFrameOffset, p, d);
                cached = modelInference.runDecoder(jd.tokenId, working, decoder, arrays);
                lastToken = jd.tokenId;
                blanks = 0;
            }
            T = std::min(limit, T + std::max(d, 1));
        }
    }

    state.predictorOutput = entryPredictorOutput;
    state.lastToken = lastToken;
    const std::set<int> builtIn{7883, 7956, 8020};
    const auto& punctuation = r.punctuationTokenIds ? *r.punctuationTokenIds : builtIn;
    if (lastToken && punctuation.count(*lastToken)) state.predictorOutput = nullptr;
    if (r.isLastChunk) {
        state.timeJump.reset();
    } else {
        state.timeJump = mainLoopEnd - limit;
    }
    hyp.decState = state;
    hyp.decState->predictorOutput = entryPredictorOutput;
    hyp.lastToken = lastToken;
    return hyp;
}

TdtDecoderV2::TdtDecoderV2(ASRConfig c) : config(std::move(c)) { config.tdtConfig.blankId = 1024; }

TdtHypothesis TdtDecoderV2::decode(TdtDecodeRequest request, TdtDecoderState& state) {
    request.vocabulary = nullptr;
    request.language.reset();
    TdtDecoderV3 decoder(config);
    return decoder.decode(request, state);
}

} // namespace brooksound
