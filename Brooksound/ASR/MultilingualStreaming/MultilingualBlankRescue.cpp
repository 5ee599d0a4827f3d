// Blank-span rescue: loud stretches that decoded to nothing are decoded again from a clean state.
#include <cstdio>

#include "Brooksound/ASR/MultilingualStreaming/FeatureArrays.hpp"
#include "Brooksound/ASR/MultilingualStreaming/MultilingualManagerState.hpp"

namespace brooksound {

using Manager = StreamingNemotronMultilingualAsrManager;

namespace {
constexpr int64_t kWindow = 1280;
constexpr size_t kPreRollCapacity = 3840;
constexpr size_t kSpanAudioLimit = 240000;

std::string seconds(size_t samples) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", double(samples) / 16000.0);
    return buffer;
}
}  // namespace

void Manager::resetBlankRescueState() {
    auto& s = *s_;
    s.rescueFrameCursor = s.rescueSpanStartFrame = s.rescueSpanLastSpeechFrame = s.rescueSpanSpeechWindows =
        s.rescueSpanPreRollFrames = s.rescueSilentWindowRun = s.detectedBlankSpanCount = s.blankRescueCount = 0;
    s.rescueSpanOpen = s.rescueSpanOverflowed = s.inBlankRescue = false;
    s.rescueSpanAudio.clear();
    s.rescuePreRollTail.clear();
}

asio::awaitable<void> Manager::trackBlankSpans(std::vector<float> chunk, int64_t firstFrame) {
    auto& s = *s_;
    const int64_t windows = int64_t(chunk.size()) / kWindow;
    for (int64_t h = 0; h < windows; ++h) {
        const float* window = chunk.data() + h * kWindow;
        const int64_t frame = firstFrame + h;
        const float rms = MultilingualArrays::rootMeanSquare({window, size_t(kWindow)});
        const bool quiet = rms < settings_.rescueThreshold;
        if (s.rescueSpanOpen) {
            if (quiet) {
                s.rescueSilentWindowRun += 1;
            } else {
                s.rescueSilentWindowRun = 0;
                s.rescueSpanLastSpeechFrame = frame;
                s.rescueSpanSpeechWindows += 1;
            }
        } else if (!quiet) {
            s.rescueSpanOpen = true;
            s.rescueSpanStartFrame = s.rescueSpanLastSpeechFrame = frame;
            s.rescueSpanSpeechWindows = 1;
            s.rescueSilentWindowRun = 0;
            s.rescueSpanAudio = s.rescuePreRollTail;
            s.rescueSpanPreRollFrames = int64_t(s.rescuePreRollTail.size()) / kWindow;
            s.rescueSpanOverflowed = false;
        }
        if (s.rescueSpanOpen) {
            if (!s.rescueSpanOverflowed) {
                s.rescueSpanAudio.insert(s.rescueSpanAudio.end(), window, window + kWindow);
                if (s.rescueSpanAudio.size() > kSpanAudioLimit) {
                    s.rescueSpanOverflowed = true;
                    s.rescueSpanAudio.clear();
                    s.rescueSpanAudio.shrink_to_fit();
                }
            }
        } else {
            s.rescuePreRollTail.insert(s.rescuePreRollTail.end(), window, window + kWindow);
            if (s.rescuePreRollTail.size() > kPreRollCapacity)
                s.rescuePreRollTail.erase(s.rescuePreRollTail.begin(),
                                          s.rescuePreRollTail.end() - std::ptrdiff_t(kPreRollCapacity));
        }
        if (s.rescueSpanOpen && s.rescueSilentWindowRun >= 2) co_await closeBlankSpan();
    }
}

asio::awaitable<void> Manager::closeBlankSpan() {
    auto& s = *s_;
    std::vector<float> audio = std::move(s.rescueSpanAudio);
    const int64_t start = s.rescueSpanStartFrame, last = s.rescueSpanLastSpeechFrame;
    const int64_t loud = s.rescueSpanSpeechWindows, preRoll = s.rescueSpanPreRollFrames;
    const bool overflowed = s.rescueSpanOverflowed;
    s.rescueSpanOpen = false;
    s.rescueSpanAudio.clear();
    s.rescueSpanSpeechWindows = 0;
    s.rescueSilentWindowRun = 0;
    s.rescueSpanOverflowed = false;
    s.rescuePreRollTail.clear();
    if (overflowed || loud < 2) co_return;
    const double from = double(start - 1) * 0.08, to = double(last + 5) * 0.08;
    for (const auto& timing : s.accumulatedTokenTimings)
        if (timing.startTime >= from && timing.startTime <= to && hasLexicalContent(timing.token)) co_return;
    s.detectedBlankSpanCount += 1;
    co_await rescueBlankSpan(std::move(audio), start - preRoll, last + 1);
}

asio::awaitable<void> Manager::rescueBlankSpan(std::vector<float> audio, int64_t startFrame, int64_t endFrame) {
    auto& s = *s_;
    const int64_t chunkSamples = s.config.chunkSamples();
    if (!s.encoder || chunkSamples < 1 || !s.tokenizer) co_return;
    struct Saved {
        MLMultiArrayPtr cacheChannel, cacheTime, cacheLen, melCache, hState, cState, prefetchedEncoded,
            prefetchedEncoderProj;
        quill::ml::MLStatePtr encoderState;
        int32_t lastToken;
        int64_t absoluteFrameBase, chunkCount, processedChunks, vadConsecutiveLowChunks;
        std::function<void(const std::string&)> partialCallback;
    } saved{s.cacheChannel,      s.cacheTime,         s.cacheLen,   s.melCache,          s.hState,
            s.cState,            s.prefetchedEncoded, s.prefetchedEncoderProj,
            s.encoderState,      s.lastToken,         s.absoluteFrameBase, s.chunkCount,
            s.processedChunks,   s.vadConsecutiveLowChunks, s.partialCallback};
    auto restore = [&] {
        s.cacheChannel = saved.cacheChannel;
        s.cacheTime = saved.cacheTime;
        s.cacheLen = saved.cacheLen;
        s.melCache = saved.melCache;
        s.hState = saved.hState;
        s.cState = saved.cState;
        s.prefetchedEncoded = saved.prefetchedEncoded;
        s.prefetchedEncoderProj = saved.prefetchedEncoderProj;
        s.encoderState = saved.encoderState;
        s.lastToken = saved.lastToken;
        s.absoluteFrameBase = saved.absoluteFrameBase;
        s.chunkCount = saved.chunkCount;
        s.processedChunks = saved.processedChunks;
        s.vadConsecutiveLowChunks = saved.vadConsecutiveLowChunks;
        s.partialCallback = saved.partialCallback;
        s.inBlankRescue = false;
    };
    s.partialCallback = nullptr;
    s.inBlankRescue = true;
    const size_t idsBefore = s.accumulatedTokenIds.size(), timingsBefore = s.accumulatedTokenTimings.size();
    const size_t spanSamples = audio.size();
    std::exception_ptr failure;
    try {
        resetStreamingStateOnActor(false);
        seedOnActor();
        s.absoluteFrameBase = std::max<int64_t>(0, startFrame);
        if (audio.size() % size_t(chunkSamples) != 0)
            audio.resize((audio.size() / size_t(chunkSamples) + 1) * size_t(chunkSamples), 0.0f);
        audio.resize(audio.size() + size_t(chunkSamples), 0.0f);
        for (size_t offset = 0; offset < audio.size(); offset += size_t(chunkSamples)) {
            std::vector<float> chunk(audio.begin() + std::ptrdiff_t(offset),
                                     audio.begin() + std::ptrdiff_t(offset + size_t(chunkSamples)));
            co_await processChunk(std::move(chunk), std::nullopt);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Tokens the failed re-decode appended are taken out before the error leaves.
        s.accumulatedTokenIds.resize(idsBefore);
        s.accumulatedTokenTimings.resize(timingsBefore);
        restore();
        std::rethrow_exception(failure);
    }
    std::vector<int> newIds;
    for (size_t i = idsBefore; i < s.accumulatedTokenIds.size(); ++i)
        if (!s.config.langTagTokenIds.count(s.accumulatedTokenIds[i])) newIds.push_back(s.accumulatedTokenIds[i]);
    std::vector<TokenTiming> newTimings(s.accumulatedTokenTimings.begin() + std::ptrdiff_t(timingsBefore),
                                        s.accumulatedTokenTimings.end());
    const double end = double(endFrame) * 0.08;
    for (auto& timing : newTimings)
        if (timing.startTime > end) {
            timing.startTime = end;
            timing.endTime = end + 0.08;
        }
    s.accumulatedTokenIds.resize(idsBefore);
    s.accumulatedTokenTimings.resize(timingsBefore);
    bool lexical = false;
    for (int id : newIds) lexical = lexical || hasLexicalContent(s.tokenizer->piece(id).value_or(""));
    if (!lexical) {
        logger_.info("Blank-span rescue found no lexical content in a " + seconds(spanSamples) + "s span at frame " +
                     std::to_string(startFrame));
        restore();
        co_return;
    }
    const double anchor = newTimings.empty() ? double(std::max<int64_t>(0, startFrame)) * 0.08 : newTimings.front().startTime;
    size_t j = 0;
    while (j < s.accumulatedTokenTimings.size() && !(s.accumulatedTokenTimings[j].startTime > anchor)) ++j;
    size_t i = 0, counted = 0;
    while (i < s.accumulatedTokenIds.size()) {
        const bool tag = s.config.langTagTokenIds.count(s.accumulatedTokenIds[i]) > 0;
        if (tag || counted < j) {
            if (!tag) ++counted;
            ++i;
            continue;
        }
        break;
    }
    s.accumulatedTokenIds.insert(s.accumulatedTokenIds.begin() + std::ptrdiff_t(i), newIds.begin(), newIds.end());
    s.accumulatedTokenTimings.insert(s.accumulatedTokenTimings.begin() + std::ptrdiff_t(j), newTimings.begin(),
                                     newTimings.end());
    s.blankRescueCount += 1;
    logger_.info("Blank-span rescue recovered " + std::to_string(newIds.size()) + " token(s) from a " +
                 seconds(spanSamples) + "s span at frame " + std::to_string(startFrame));
    if (saved.partialCallback) saved.partialCallback(s.tokenizer->decode(s.accumulatedTokenIds).text);
    restore();
}

}  // namespace brooksound
