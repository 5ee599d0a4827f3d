// Per-chunk processing and the decode paths of the multilingual streaming recognizer.
#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdio>

#include "Brooksound/ASR/MultilingualStreaming/FeatureArrays.hpp"
#include "Brooksound/ASR/MultilingualStreaming/MultilingualManagerState.hpp"
#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

namespace MA = MultilingualArrays;
using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {
uint64_t nowNanos() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
}  // namespace

// The next chunk's encoder output computed while this chunk decodes, from copies.
struct Manager::PrefetchInput {
    std::vector<float> samples;
    StreamingModelPtr encoder;
    std::shared_ptr<NemotronMelExtractor> mel;
    MLMultiArrayPtr cacheChannel, cacheTime, cacheLen, melCache;
    int32_t promptId = 0;
    int64_t totalMelFrames = 0, melFeatures = 0, preEncodeCache = 0;
};
struct Manager::Prefetch {
    MLMultiArrayPtr encoded, projection, cacheChannel, cacheTime, cacheLen, melCache;
};

bool Manager::hasDecodePath() const {
    const auto& s = *s_;
    return s.decoderJoint || s.decoderJointNoEncProj || s.decoderJointArgmax || (s.decoder && s.joint);
}

void Manager::requireReady(bool needTokenizer) const {
    if (!s_->melExtractor || !s_->encoder || !hasDecodePath() || (needTokenizer && !s_->tokenizer))
        throw ASRError::notInitialized();
}

bool Manager::rescueActive() const { return settings_.rescueActive() && !s_->inBlankRescue; }

asio::awaitable<void> Manager::appendAudio(const quill::audio::AudioBuffer& buffer) {
    auto append = [this, &buffer] { StreamingAsrUtils::appendConvertedAudio(buffer, audioConverter_, s_->audioBuffer); };
    co_await isolated(append);
}

asio::awaitable<std::string> Manager::processBuffer(const quill::audio::AudioBuffer& buffer) {
    std::vector<float> samples;
    StreamingAsrUtils::appendConvertedAudio(buffer, audioConverter_, samples);
    co_return co_await processSamples(std::move(samples));
}

asio::awaitable<std::string> Manager::processSamples(std::vector<float> samples) {
    auto run = [this, samples = std::move(samples)]() mutable -> asio::awaitable<std::string> {
        requireReady(false);
        s_->audioBuffer.insert(s_->audioBuffer.end(), samples.begin(), samples.end());
        co_await processBufferedChunks();
        co_return std::string();
    };
    co_return co_await isolated(run);
}

asio::awaitable<void> Manager::processBufferedChunks() {
    const size_t chunkSamples = size_t(s_->config.chunkSamples());
    while (s_->audioBuffer.size() - s_->audioBufferOffset >= chunkSamples) {
        const auto begin = s_->audioBuffer.begin() + std::ptrdiff_t(s_->audioBufferOffset);
        std::vector<float> chunk(begin, begin + std::ptrdiff_t(chunkSamples));
        std::optional<std::vector<float>> next;
        if (s_->audioBuffer.size() - s_->audioBufferOffset >= 2 * chunkSamples)
            next.emplace(begin + std::ptrdiff_t(chunkSamples), begin + std::ptrdiff_t(2 * chunkSamples));
        std::function<void()> consumed = [this, chunkSamples] {
            s_->audioBufferOffset += chunkSamples;
            if (s_->audioBufferOffset > 16 * chunkSamples) {
                s_->audioBuffer.erase(s_->audioBuffer.begin(),
                                      s_->audioBuffer.begin() + std::ptrdiff_t(s_->audioBufferOffset));
                s_->audioBufferOffset = 0;
            }
        };
        co_await runChunkWithRescue(std::move(chunk), std::move(next), consumed);
    }
}

asio::awaitable<void> Manager::runChunkWithRescue(std::vector<float> chunk, std::optional<std::vector<float>> next,
                                                 std::function<void()> consumed) {
    const bool tracking = rescueActive();
    const int64_t cursor = s_->rescueFrameCursor;
    const int64_t frames = int64_t(chunk.size()) / 1280;
    co_await processChunk(chunk, std::move(next));
    // The chunk's audio is consumed before the scan: a failing re-decode must not make a retry decode
    // this chunk a second time.
    consumed();
    if (tracking) {
        s_->rescueFrameCursor += frames;
        co_await trackBlankSpans(std::move(chunk), cursor);
    }
}

asio::awaitable<std::string> Manager::finish() {
    auto run = [this]() -> asio::awaitable<std::string> {
        requireReady(true);
        auto& s = *s_;
        const size_t chunkSamples = size_t(s.config.chunkSamples());
        // Every complete chunk first, then the padded rest (appendAudio can leave several).
        co_await processBufferedChunks();
        const size_t remaining = s.audioBuffer.size() - s.audioBufferOffset;
        if (remaining > 0) {
            std::vector<float> tail(s.audioBuffer.begin() + std::ptrdiff_t(s.audioBufferOffset), s.audioBuffer.end());
            tail.resize(chunkSamples, 0.0f);
            std::function<void()> consumed = [&s] {
                s.audioBuffer.clear();
                s.audioBufferOffset = 0;
            };
            co_await runChunkWithRescue(std::move(tail), std::nullopt, consumed);
        }
        if (settings_.rescueActive() && s.rescueSpanOpen && !s.inBlankRescue) co_await closeBlankSpan();
        co_return finishResult();
    };
    co_return co_await isolated(run);
}

// MARK: one chunk

bool Manager::gateSkips(const std::vector<float>& chunk) {
    auto& s = *s_;
    if (settings_.vadThreshold <= 0) return false;
    bool quiet = chunk.empty();
    if (!quiet) {
        const float rms = MA::rootMeanSquare(chunk);
        quiet = rms < settings_.vadThreshold;  // NaN compares false: loud
    }
    if (!quiet) {
        s.vadConsecutiveLowChunks = 0;
        return false;
    }
    s.vadConsecutiveLowChunks += 1;
    if (s.vadConsecutiveLowChunks < settings_.vadHangover) return false;
    s.vadSkipCount += 1;
    s.absoluteFrameBase += int64_t(chunk.size()) / 1280;
    return true;
}

asio::awaitable<void> Manager::processChunk(std::vector<float> chunk, std::optional<std::vector<float>> next) {
    auto& s = *s_;
    if (!s.melExtractor || !s.encoder || !s.cacheChannel || !s.cacheTime || !s.cacheLen || !s.hState || !s.cState ||
        !s.tokenizer)
        throw ASRError::notInitialized();
    // A chunk is atomic: everything it would advance comes back when it fails, so a retry reruns it.
    const auto cacheChannel = s.cacheChannel, cacheTime = s.cacheTime, cacheLen = s.cacheLen, melCache = s.melCache;
    const auto encoded = s.prefetchedEncoded, projection = s.prefetchedEncoderProj;
    const auto encoderState = s.encoderState ? s.encoderState->copy() : nullptr;
    const size_t ids = s.accumulatedTokenIds.size(), timings = s.accumulatedTokenTimings.size();
    const auto language = s.firstDetectedLanguage;
    const std::u32string biasTail = s.vocabularyBias ? s.vocabularyBias->tail() : std::u32string();
    const int64_t frameBase = s.absoluteFrameBase, vadRun = s.vadConsecutiveLowChunks, vadSkips = s.vadSkipCount;
    std::exception_ptr failure;
    try {
        co_await processChunkUnguarded(chunk, next);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    s.cacheChannel = cacheChannel;
    s.cacheTime = cacheTime;
    s.cacheLen = cacheLen;
    s.melCache = melCache;
    s.prefetchedEncoded = encoded;
    s.prefetchedEncoderProj = projection;
    if (encoderState) s.encoderState = encoderState;
    s.accumulatedTokenIds.resize(ids);
    s.accumulatedTokenTimings.resize(timings);
    s.firstDetectedLanguage = language;
    if (s.vocabularyBias) s.vocabularyBias->restoreTail(biasTail);
    s.absoluteFrameBase = frameBase;
    s.vadConsecutiveLowChunks = vadRun;
    s.vadSkipCount = vadSkips;
    std::rethrow_exception(failure);
}

std::optional<Manager::Prefetch> Manager::runPrefetch(const Manager::PrefetchInput& in) {
    auto mel = in.mel->extract(in.samples);
    auto melInput = MA::makeEncoderMelInput(in.melCache.get(), *mel, in.totalMelFrames, in.melFeatures, in.preEncodeCache);
    MLDictionaryFeatureProvider features;
    features.set("mel", melInput);
    features.set("mel_length", int32Array({1}, int32_t(in.totalMelFrames)));
    features.set("cache_channel", in.cacheChannel);
    features.set("cache_time", in.cacheTime);
    features.set("cache_len", in.cacheLen);
    features.set("prompt_id", int32Array({1}, in.promptId));
    auto out = callModel(in.encoder, features, std::nullopt);
    Manager::Prefetch result{out->multiArray("encoded"),        out->multiArray("encoder_proj"),
                             out->multiArray("cache_channel_out"), out->multiArray("cache_time_out"),
                             out->multiArray("cache_len_out"),  nullptr};
    if (!result.encoded || !result.cacheChannel || !result.cacheTime || !result.cacheLen) return std::nullopt;
    result.melCache = MA::makeMelCache(*mel, in.melFeatures, in.preEncodeCache);
    return result;
}

asio::awaitable<void> Manager::processChunkUnguarded(std::vector<float>& chunk, std::optional<std::vector<float>>& next) {
    auto& s = *s_;
    ChunkDecode st;
    st.lastToken = s.lastToken;
    st.h = s.hState;
    st.c = s.cState;
    s.chunkCount += 1;
    if (gateSkips(chunk)) co_return;
    const uint64_t t0 = nowNanos();
    MLMultiArrayPtr encoded, projection;
    if (s.prefetchedEncoded) {
        encoded = s.prefetchedEncoded;
        projection = s.prefetchedEncoderProj;
        s.prefetchedEncoded.reset();
        s.prefetchedEncoderProj.reset();
        s.prepNanos += nowNanos() - t0;
    } else {
        auto mel = s.melExtractor->extract(chunk);
        s.prepNanos += nowNanos() - t0;
        const uint64_t t1 = nowNanos();
        auto melInput = MA::makeEncoderMelInput(s.melCache.get(), *mel, s.config.totalMelFrames, s.config.melFeatures,
                                                s.config.preEncodeCache);
        MLDictionaryFeatureProvider features;
        features.set("mel", melInput);
        features.set("mel_length", int32Array({1}, int32_t(s.config.totalMelFrames)));
        features.set("cache_len", s.cacheLen);
        features.set("prompt_id", int32Array({1}, s.currentPromptId));
        if (!s.encoderState) {
            features.set("cache_channel", s.cacheChannel);
            features.set("cache_time", s.cacheTime);
        }
        s.encoderCalls += 1;
        auto out = callModel(s.encoder, features, s.encoderOptions, s.encoderState.get());
        if (!s.encoderState) {
            if (auto v = out->multiArray("cache_channel_out")) s.cacheChannel = v;
            if (auto v = out->multiArray("cache_time_out")) s.cacheTime = v;
        }
        if (auto v = out->multiArray("cache_len_out")) s.cacheLen = v->copy();
        encoded = out->multiArray("encoded");
        if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
        // Output backings are rewritten by the next encoder call; the decode keeps its own copies.
        encoded = encoded->copy();
        if (auto p = out->multiArray("encoder_proj")) projection = p->copy(p->dataType());
        s.encNanos += nowNanos() - t1;
        s.melCache = MA::makeMelCache(*mel, s.config.melFeatures, s.config.preEncodeCache);
    }
    if (projection && projection->rank() == 3 && projection->shape()[2] != kProjectionWidth)
        throw ASRError::processingFailed("encoder_proj width " + std::to_string(projection->shape()[2]) + " is not 640");

    // The next chunk's encoder output, computed beside this chunk's decode.
    quill::Task<std::optional<Prefetch>> prefetch;
    const bool prefetching = next && !MultilingualEnvironment::tripleStageDisabled() && !s.encoderState &&
                             s.prefetchMelExtractor &&
                             !(settings_.vadThreshold > 0 &&
                               (next->empty() || MA::rootMeanSquare(*next) < settings_.vadThreshold));
    if (prefetching) {
        PrefetchInput in{std::move(*next), s.encoder, s.prefetchMelExtractor, s.cacheChannel, s.cacheTime, s.cacheLen,
                         s.melCache, s.currentPromptId, s.config.totalMelFrames, s.config.melFeatures,
                         s.config.preEncodeCache};
        s.prefetchCalls += 1;
        auto body = [in = std::move(in)]() -> asio::awaitable<std::optional<Prefetch>> { co_return runPrefetch(in); };
        prefetch = quill::spawn(quill::makeSerialExecutor(), std::move(body));
    }
    const uint64_t tDec = nowNanos();
    std::exception_ptr decodeFailure;
    try {
        const int64_t T = encoded->shape().size() >= 3 ? encoded->shape()[2] : 0;
        if (MultilingualEnvironment::smartSpeculativeAllowed() && s.jointNoEncProjBatched && s.decoder && projection)
            decodeSpeculative(encoded, projection, T, st);
        else if (T > 0)
            decodePass(encoded, projection, T, st);
    } catch (...) {
        decodeFailure = std::current_exception();
    }
    if (decodeFailure) {
        if (prefetch.isValid()) {
            prefetch.cancel();
            co_await prefetch.completion();
        }
        std::rethrow_exception(decodeFailure);
    }
    s.decNanos += nowNanos() - tDec;
    const int64_t T = encoded->shape().size() >= 3 ? encoded->shape()[2] : 0;
    std::optional<Prefetch> ahead;
    if (prefetch.isValid()) ahead = co_await prefetch.join();
    // Only a chunk that went through whole moves the decoder state and reports text.
    s.lastToken = st.lastToken;
    s.hState = st.h;
    s.cState = st.c;
    if (!st.tokens.empty() && s.partialCallback) s.partialCallback(s.tokenizer->decode(s.accumulatedTokenIds).text);
    if (ahead) {
        s.prefetchedEncoded = ahead->encoded;
        s.prefetchedEncoderProj = ahead->projection;
        s.cacheChannel = ahead->cacheChannel;
        s.cacheTime = ahead->cacheTime;
        s.cacheLen = ahead->cacheLen;
        s.melCache = ahead->melCache;
    }
    s.absoluteFrameBase += T;
    s.processedChunks += 1;
}

// MARK: decode steps

std::optional<Manager::StepPath> Manager::chooseStepPath(bool haveProjectionFrame) const {
    const auto& s = *s_;
    if (s.decoderJointNoEncProj && haveProjectionFrame) return StepPath::b3b1;
    if (s.decoderJointArgmax) {
        if (s.vocabularyBias && (s.decoderJoint || (s.decoder && s.joint)))
            return s.decoderJoint ? StepPath::b1 : StepPath::bare;
        return StepPath::b2;
    }
    if (s.decoderJoint) return StepPath::b1;
    if (s.decoder && s.joint) return StepPath::bare;
    return std::nullopt;
}

Manager::Step Manager::runStep(StepPath path, bool drain, int32_t lastToken, const MLMultiArrayPtr& h,
                               const MLMultiArrayPtr& c, const MLMultiArrayPtr& encoderStep,
                               const MLMultiArrayPtr& projectionStep, bool freshTokenArrays) {
    auto& s = *s_;
    MLMultiArrayPtr token, length;
    if (freshTokenArrays || !s.tokenInputBuf) {
        token = int32Array({1, 1}, lastToken);
    } else {
        token = s.tokenInputBuf;
        token->data<int32_t>()[0] = lastToken;
    }
    length = (freshTokenArrays || !s.tokenLenBuf) ? int32Array({1}, 1) : s.tokenLenBuf;
    MLDictionaryFeatureProvider in;
    in.set("token", token);
    in.set("token_length", length);
    in.set("h_in", h);
    in.set("c_in", c);
    auto fail = [](const char* message) { throw ASRError::processingFailed(message); };
    switch (path) {
    case StepPath::b3b1: {
        in.set("encoder_proj", projectionStep);
        auto out = callModel(s.decoderJointNoEncProj, in, s.decoderJointNoEncProjOptions);
        auto logits = out->multiArray("logits"), hOut = out->multiArray("h_out"), cOut = out->multiArray("c_out");
        if (!logits || !hOut || !cOut) fail(drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed");
        return {argmaxWithVocabularyBias(*logits), hOut, cOut};
    }
    case StepPath::b2: {
        in.set("encoder", encoderStep);
        auto out = callModel(s.decoderJointArgmax, in, s.decoderJointArgmaxOptions);
        auto id = out->multiArray("token_id"), hOut = out->multiArray("h_out"), cOut = out->multiArray("c_out");
        if (!id || !hOut || !cOut) fail(drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed");
        return {int64_t(int32_t(id->value(0))), hOut, cOut};
    }
    case StepPath::b1: {
        in.set("encoder", encoderStep);
        auto out = callModel(s.decoderJoint, in, s.decoderJointOptions);
        auto logits = out->multiArray("logits"), hOut = out->multiArray("h_out"), cOut = out->multiArray("c_out");
        if (!logits || !hOut || !cOut) fail(drain ? "Drain B1 failed" : "Fused decoder_joint failed");
        return {argmaxWithVocabularyBias(*logits), hOut, cOut};
    }
    case StepPath::bare: {
        if (!s.decoder || !s.joint)
            fail("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
        auto out = callModel(s.decoder, in, drain ? Options{} : s.decoderOptions);
        auto decoderOut = out->multiArray("decoder_out"), hOut = out->multiArray("h_out"), cOut = out->multiArray("c_out");
        if (!decoderOut || !hOut || !cOut) fail(drain ? "Drain decoder failed" : "Decoder failed");
        MLDictionaryFeatureProvider jointIn;
        jointIn.set("encoder", encoderStep);
        jointIn.set("decoder", MA::makeFirstFrameChannelMajor(*decoderOut));
        auto jointOut = callModel(s.joint, jointIn, drain ? Options{} : s.jointOptions);
        auto logits = jointOut->multiArray("logits");
        if (!logits) fail(drain ? "Drain joint failed" : "Joint failed");
        return {argmaxWithVocabularyBias(*logits), hOut, cOut};
    }
    }
    fail("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    return {};
}

void Manager::decodePass(const MLMultiArrayPtr& encoded, const MLMultiArrayPtr& projection, int64_t T, ChunkDecode& st) {
    auto& s = *s_;
    const int64_t blank = s.config.blankIdx;
    for (int64_t t = 0; t < T; ++t) {
        quill::throwIfCancellationRequested();
        MLMultiArrayPtr encoderStep = s.encoderStepBuf && s.encoderStepBuf->count() >= encoded->shape()[1]
                                          ? s.encoderStepBuf
                                          : nullptr;
        if (encoderStep)
            MA::copyEncoderFrameChannelMajor(*encoderStep, *encoded, t);
        else
            encoderStep = MA::makeEncoderFrameChannelMajor(*encoded, t);
        MLMultiArrayPtr projectionStep;
        if (projection && s.decoderJointNoEncProj) {
            if (s.encoderProjStepBuf && s.encoderProjStepBuf->count() >= projection->shape()[2]) {
                projectionStep = s.encoderProjStepBuf;
                MA::copyEncoderFrameTimeMajor(*projectionStep, *projection, t);
            } else {
                projectionStep = MA::makeEncoderFrameTimeMajor(*projection, t);
            }
        }
        const bool fresh = MultilingualEnvironment::tokenPreallocDisabled();
        for (int symbols = 0; symbols < 10; ++symbols) {
            const auto path = chooseStepPath(bool(projectionStep));
            if (!path) throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
            Step step = runStep(*path, false, st.lastToken, st.h, st.c, encoderStep, projectionStep, fresh);
            if (step.token == blank) break;
            emit(step.token, t, step.h, step.c, st);
        }
    }
}

void Manager::decodeSpeculative(const MLMultiArrayPtr& encoded, const MLMultiArrayPtr& projection, int64_t T,
                                ChunkDecode& st) {
    auto& s = *s_;
    const int64_t K = s.jointNoEncProjBatchedK;
    const int64_t blank = s.config.blankIdx;
    if (!s.encProjBatchReusable || s.encProjBatchReusable->shape()[1] != K)
        s.encProjBatchReusable = MLMultiArray::make({1, K, kProjectionWidth}, MLMultiArrayDataType::float32);
    const auto batch = s.encProjBatchReusable;
    if (projection->shape()[2] != kProjectionWidth)
        throw ASRError::processingFailed("encoder_proj width " + std::to_string(projection->shape()[2]) + " is not 640");
    if (T < 1) return;
    const int64_t frameStride = projection->strides()[1], channelStride = projection->strides()[2];
    int64_t t = 0;
    int64_t n = std::min(T, K);
    while (t < T) {
        quill::throwIfCancellationRequested();
        MLMultiArrayPtr token = s.tokenInputBuf ? s.tokenInputBuf : int32Array({1, 1}, 0);
        token->data<int32_t>()[0] = st.lastToken;
        MLMultiArrayPtr length = s.tokenLenBuf ? s.tokenLenBuf : int32Array({1}, 1);
        MLDictionaryFeatureProvider decIn;
        decIn.set("token", token);
        decIn.set("token_length", length);
        decIn.set("h_in", st.h);
        decIn.set("c_in", st.c);
        auto decOut = callModel(s.decoder, decIn, s.decoderOptions);
        auto decoderOut = decOut->multiArray("decoder_out"), hOut = decOut->multiArray("h_out"),
             cOut = decOut->multiArray("c_out");
        if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Speculative decoder failed");
        auto decoderFrame = MA::makeFirstFrameChannelMajor(*decoderOut);
        float* rows = batch->data<float>();
        for (int64_t r = 0; r < K; ++r) {
            float* row = rows + r * kProjectionWidth;
            if (r < n) {
                for (int64_t j = 0; j < kProjectionWidth; ++j)
                    row[j] = MA::valueAt(*projection, (t + r) * frameStride + j * channelStride);
            } else {
                std::fill(row, row + kProjectionWidth, 0.0f);
            }
        }
        MLDictionaryFeatureProvider jointIn;
        jointIn.set("encoder_proj", batch);
        jointIn.set("decoder", decoderFrame);
        auto jointOut = callModel(s.jointNoEncProjBatched, jointIn, s.jointNoEncProjBatchedOptions);
        auto logits = jointOut->multiArray("logits");
        if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        const auto& ls = logits->strides();
        const int64_t rowStride = ls.size() >= 2 ? ls[1] : 0;
        const int64_t vocabStride = ls.size() >= 4 ? ls[3] : 1;
        const int64_t V = logits->shape().size() >= 4 ? logits->shape()[3] : logits->count();
        int64_t hitRow = -1, hitToken = blank;
        for (int64_t r = 0; r < n; ++r) {
            const int64_t offset = r * rowStride;
            int64_t k = MA::firstMaxIndex(*logits, offset, V, vocabStride, blank);
            k = biasedPick(*logits, offset, V, vocabStride, k);
            if (k != blank) {
                hitRow = r;
                hitToken = k;
                break;
            }
        }
        s.specWindowsTotal += 1;
        if (hitRow < 0) {
            s.specWindowsAllBlank += 1;
            t += n;
            if (t >= T) return;
            n = std::min(T - t, K);
            continue;
        }
        s.specWindowsHitNonBlank += 1;
        const int64_t f = t + hitRow;
        emit(hitToken, f, hOut, cOut, st);
        // The drain: further tokens of frame f through the step models.
        MLMultiArrayPtr encoderStep = s.encoderStepBuf && s.encoderStepBuf->count() >= encoded->shape()[1]
                                          ? s.encoderStepBuf
                                          : nullptr;
        if (encoderStep)
            MA::copyEncoderFrameChannelMajor(*encoderStep, *encoded, f);
        else
            encoderStep = MA::makeEncoderFrameChannelMajor(*encoded, f);
        MLMultiArrayPtr projectionStep;
        if (s.decoderJointNoEncProj) {
            if (s.encoderProjStepBuf) {
                projectionStep = s.encoderProjStepBuf;
                MA::copyEncoderFrameTimeMajor(*projectionStep, *projection, f);
            } else {
                projectionStep = MA::makeEncoderFrameTimeMajor(*projection, f);
            }
        }
        for (int drained = 0; drained < 9; ++drained) {
            auto path = chooseStepPath(true).value_or(StepPath::bare);
            Step step = runStep(path, true, st.lastToken, st.h, st.c, encoderStep, projectionStep, false);
            if (step.token == blank) break;
            emit(step.token, f, step.h, step.c, st);
        }
        t = f + 1;
        if (t >= T) return;
        n = std::min(T - t, K);
    }
}

// MARK: emission and picks

void Manager::emit(int64_t token, int64_t frame, MLMultiArrayPtr hOut, MLMultiArrayPtr cOut, ChunkDecode& st) {
    auto& s = *s_;
    st.tokens.push_back(int(token));
    s.accumulatedTokenIds.push_back(int(token));
    recordEmittedToken(token, frame);
    st.lastToken = int32_t(token);
    st.h = std::move(hOut);
    st.c = std::move(cOut);
    if (s.config.langTagTokenIds.count(token))
        if (auto text = languageTagText(token); text && !s.firstDetectedLanguage)
            s.firstDetectedLanguage = stripLanguageTagBrackets(*text);
}

void Manager::recordEmittedToken(int64_t token, int64_t frame) {
    auto& s = *s_;
    if (s.vocabularyBias) s.vocabularyBias->observe(token);
    if (s.config.langTagTokenIds.count(token)) return;
    const double start = double(s.absoluteFrameBase + frame) * 0.08;
    std::string piece = s.tokenizer ? s.tokenizer->piece(token).value_or("") : "";
    s.accumulatedTokenTimings.push_back(TokenTiming{std::move(piece), token, start, start + 0.08, 1.0f});
}

std::optional<std::string> Manager::languageTagText(int64_t token) const {
    if (!s_->tokenizer) return std::nullopt;
    auto decoded = s_->tokenizer->decode({int(token)});
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty()) return decoded.text;
    return std::nullopt;
}

int64_t Manager::argmaxWithVocabularyBias(const MLMultiArray& logits) {
    const MLMultiArray* source = &logits;
    MLMultiArrayPtr dense;
    if (!logits.isContiguous()) {
        dense = logits.copy(MLMultiArrayDataType::float32);
        source = dense.get();
    }
    const int64_t V = source->count();
    const int64_t k = MA::firstMaxIndex(*source, 0, V, 1, 0);
    return biasedPick(*source, 0, V, 1, k);
}

int64_t Manager::biasedPick(const MLMultiArray& logits, int64_t offset, int64_t V, int64_t stride, int64_t k) {
    auto& s = *s_;
    if (!s.vocabularyBias) return k;
    const auto& candidates = s.vocabularyBias->currentCandidates();
    if (candidates.empty()) return k;
    const float kLogit = k >= 0 && k < V ? MA::valueAt(logits, offset + k * stride)
                                         : -std::numeric_limits<float>::max();
    float best = kLogit;
    int64_t winner = k;
    for (const auto& c : candidates) {
        if (c.tokenId < 0 || c.tokenId >= V) continue;
        const float sum = MA::valueAt(logits, offset + c.tokenId * stride) + c.boost;
        if (best < sum) {
            best = sum;
            winner = c.tokenId;
        }
    }
    if (winner != k && settings_.biasLog)
        writeBiasFlip(k, kLogit, winner, MA::valueAt(logits, offset + winner * stride));
    return winner;
}

void Manager::writeBiasFlip(int64_t from, float fromLogit, int64_t to, float toLogit) {
    auto pieceText = [this](int64_t id) -> std::string {
        if (!s_->tokenizer) return "?";
        return s_->tokenizer->piece(id).value_or("?");
    };
    const std::string fromText = from == s_->config.blankIdx ? "<blank>" : pieceText(from);
    const std::string line = "bias-flip: '" + fromText + "'(" + MA::shortestFloatText(fromLogit) + ") -> '" +
                             pieceText(to) + "'(" + MA::shortestFloatText(toLogit) + ")\n";
    if (biasLogWriter_) {
        biasLogWriter_(line);
        return;
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace brooksound
