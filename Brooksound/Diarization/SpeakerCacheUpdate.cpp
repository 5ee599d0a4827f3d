#include "Brooksound/Diarization/SpeakerCacheUpdate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace brooksound {

namespace {
constexpr float kLn2 = 0.6931472f;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr float kPosInf = std::numeric_limits<float>::infinity();

std::string tooShort(const char* what, int64_t required, int64_t actual) {
    return std::string(what) + std::to_string(required) + " > " + std::to_string(actual);
}

// Per speaker, adds `bonus` to the `count` best finite scores (ties: the earlier frame first).
void boostTop(std::vector<float>& scores, int64_t frames, int64_t speakers, int64_t count, float bonus) {
    if (speakers <= 0 || frames <= 0 || count <= 0) return;
    const int64_t take = std::min(frames, count);
    std::vector<int64_t> order;
    for (int64_t s = 0; s < speakers; ++s) {
        order.clear();
        for (int64_t f = 0; f < frames; ++f)
            if (scores[size_t(f * speakers + s)] != kNegInf) order.push_back(f);
        const auto n = std::min<int64_t>(take, int64_t(order.size()));
        std::partial_sort(order.begin(), order.begin() + n, order.end(), [&](int64_t a, int64_t b) {
            const float sa = scores[size_t(a * speakers + s)], sb = scores[size_t(b * speakers + s)];
            return sa != sb ? sa > sb : a < b;
        });
        for (int64_t i = 0; i < n; ++i) scores[size_t(order[size_t(i)] * speakers + s)] += bonus;
    }
}
} // namespace

std::vector<int64_t> selectSpeakerCacheFrames(const SpeakerCacheCompressionSettings& c, std::span<const float> preds,
                                              int64_t L) {
    const int64_t N = c.numSpeakers, K = c.spkcacheLen, S = c.silFramesPerSpk;
    const float perSpeaker = float(K / N - S);
    const auto strongCount = int64_t(perSpeaker * c.strongBoostRate);
    const auto weakCount = int64_t(perSpeaker * c.weakBoostRate);
    const auto minPositive = int64_t(perSpeaker * c.minPosScoresRate);
    const float t = c.predScoreThreshold;

    std::vector<float> scores(size_t(L * N));
    std::vector<float> lnB(static_cast<size_t>(N), 0.0f);
    for (int64_t f = 0; f < L; ++f) {
        float sumLnB = 0;
        for (int64_t s = 0; s < N; ++s) {
            const float p = preds[size_t(f * N + s)];
            lnB[size_t(s)] = c.nemotronScores ? std::log(std::max(1.0f - p, t))
                                              : std::log1p(-std::min(std::max(p, 0.0f), 1.0f - t));
            sumLnB += lnB[size_t(s)];
        }
        for (int64_t s = 0; s < N; ++s) {
            const float p = preds[size_t(f * N + s)];
            scores[size_t(f * N + s)] = std::log(std::max(p, t)) - lnB[size_t(s)] + sumLnB + kLn2;
        }
    }
    std::vector<int64_t> positives(size_t(N), 0);
    for (int64_t f = 0; f < L; ++f)
        for (int64_t s = 0; s < N; ++s)
            if (preds[size_t(f * N + s)] > 0.5f && scores[size_t(f * N + s)] > 0) ++positives[size_t(s)];
    for (int64_t f = 0; f < L; ++f)
        for (int64_t s = 0; s < N; ++s) {
            float& score = scores[size_t(f * N + s)];
            if (preds[size_t(f * N + s)] <= 0.5f) score = kNegInf;
            else if (score <= 0 && positives[size_t(s)] >= minPositive) score = kNegInf;
        }
    if (!c.nemotronScores || c.scoresBoostLatest > 0)
        for (int64_t f = K; f < L; ++f)
            for (int64_t s = 0; s < N; ++s) scores[size_t(f * N + s)] += c.scoresBoostLatest;
    boostTop(scores, L, N, strongCount, 2 * kLn2);
    boostTop(scores, L, N, weakCount, kLn2);

    // Candidates speaker by speaker, each followed by its silence slots.
    const int64_t per = L + S;
    std::vector<std::pair<float, int64_t>> candidates;
    candidates.reserve(size_t(N * per));
    for (int64_t s = 0; s < N; ++s) {
        for (int64_t f = 0; f < L; ++f) candidates.emplace_back(scores[size_t(f * N + s)], s * per + f);
        for (int64_t f = L; f < per; ++f) candidates.emplace_back(kPosInf, s * per + f);
    }
    const auto kept = std::min<int64_t>(K, int64_t(candidates.size()));
    std::partial_sort(candidates.begin(), candidates.begin() + kept, candidates.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<int64_t> indices(size_t(K), c.maxIndex);
    for (int64_t i = 0; i < kept; ++i)
        if (candidates[size_t(i)].first != kNegInf) indices[size_t(i)] = candidates[size_t(i)].second;
    std::sort(indices.begin(), indices.end());
    for (auto& index : indices) {
        const int64_t frame = index % per;
        index = (index == c.maxIndex || frame >= L) ? -1 : frame;
    }
    return indices;
}

// MARK: Sortformer

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : logger_("SortformerStateUpdater"), config_(std::move(config)) {}

std::vector<float> SortformerStateUpdater::sigmoid(std::span<const float> logits) {
    std::vector<float> out(logits.size());
    for (size_t i = 0; i < logits.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-logits[i]));
    return out;
}

std::pair<std::vector<float>, std::vector<float>>
SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state, std::span<const float> emb,
                                        std::span<const float> preds, int64_t left, int64_t right) const {
    const int64_t N = config_.numSpeakers(), D = config_.preEncoderDims();
    const int64_t actual = int64_t(preds.size());
    const int64_t cacheLength = state.spkcacheLength, fifoLength = state.fifoLength;
    if (fifoLength > 0) {
        const int64_t need = N * (cacheLength + fifoLength);
        if (actual < need)
            throw SortformerError::insufficientPredsLength(tooShort("Not enough predictions for FIFO in streaming update: ", need, actual));
        state.fifoPreds = std::vector<float>(preds.begin() + N * cacheLength, preds.begin() + need);
    }
    const int64_t frames = int64_t(emb.size()) / D;
    const int64_t core = frames - left - right;
    const int64_t requiredEmb = (left + std::max<int64_t>(core, 0)) * D;
    if (core < 0 || int64_t(emb.size()) < requiredEmb)
        throw SortformerError::insufficientChunkLength(tooShort("Not enough chunk embeddings for streaming update: ",
                                                                std::max(requiredEmb, (left + right) * D), int64_t(emb.size())));
    const int64_t base = cacheLength + fifoLength + left;
    const int64_t confirmedEnd = N * (base + core), tentativeEnd = N * (base + core + right);
    if (actual < tentativeEnd) {
        if (actual >= confirmedEnd)
            throw SortformerError::insufficientPredsLength(tooShort("Not enough predictions for tentative predictions in streaming update: ", tentativeEnd, actual));
        throw SortformerError::insufficientPredsLength(tooShort("Not enough predictions for chunk in streaming update: ", confirmedEnd, actual));
    }
    std::vector<float> confirmed(preds.begin() + N * base, preds.begin() + confirmedEnd);
    std::vector<float> tentative(preds.begin() + confirmedEnd, preds.begin() + tentativeEnd);

    state.fifo.insert(state.fifo.end(), emb.begin() + left * D, emb.begin() + (left + core) * D);
    state.fifoLength += core;
    if (!state.fifoPreds) state.fifoPreds.emplace();
    state.fifoPreds->insert(state.fifoPreds->end(), confirmed.begin(), confirmed.end());

    if (state.fifoLength > config_.fifoLen()) {
        const int64_t pop =
            std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod(), state.fifoLength - config_.fifoLen()));
        auto& fifoPreds = *state.fifoPreds;
        const auto poppedEmbEnd = std::min<size_t>(size_t(pop * D), state.fifo.size());
        const auto poppedPredEnd = std::min<size_t>(size_t(pop * N), fifoPreds.size());
        std::vector<float> poppedEmb(state.fifo.begin(), state.fifo.begin() + std::ptrdiff_t(poppedEmbEnd));
        std::vector<float> poppedPreds(fifoPreds.begin(), fifoPreds.begin() + std::ptrdiff_t(poppedPredEnd));

        auto& mean = state.meanSilenceEmbedding;
        if (int64_t(mean.size()) < D) mean.resize(size_t(D), 0.0f);
        for (int64_t i = 0; i < pop; ++i) {
            if ((i + 1) * N > int64_t(poppedPreds.size()) || (i + 1) * D > int64_t(poppedEmb.size())) break;
            float sum = 0;
            for (int64_t s = 0; s < N; ++s) sum += poppedPreds[size_t(i * N + s)];
            if (!(sum < config_.silenceThreshold)) continue;
            const auto c = float(state.silenceFrameCount);
            for (int64_t d = 0; d < D; ++d)
                mean[size_t(d)] = (mean[size_t(d)] * c + poppedEmb[size_t(i * D + d)]) / (c + 1);
            state.silenceFrameCount += 1;
        }
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + std::ptrdiff_t(poppedEmbEnd));
        fifoPreds.erase(fifoPreds.begin(), fifoPreds.begin() + std::ptrdiff_t(poppedPredEnd));
        state.fifoLength -= pop;

        state.spkcache.insert(state.spkcache.end(), poppedEmb.begin(), poppedEmb.end());
        state.spkcacheLength += pop;
        if (state.spkcachePreds) state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
        if (state.spkcacheLength > config_.spkcacheLen()) {
            if (!state.spkcachePreds) {
                std::vector<float> cachePreds(preds.begin(), preds.begin() + N * cacheLength);
                cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
                state.spkcachePreds = std::move(cachePreds);
            }
            compress(state);
        }
    }
    return {std::move(confirmed), std::move(tentative)};
}

void SortformerStateUpdater::compress(SortformerStreamingState& state) const {
    if (!(config_.predScoreThreshold <= 1.0f))
        throw SortformerError::configurationError("predScoreThreshold must be at most 1");
    const int64_t N = config_.numSpeakers(), D = config_.preEncoderDims(), K = config_.spkcacheLen();
    const int64_t L = state.spkcacheLength;
    const auto& preds = *state.spkcachePreds;
    if (int64_t(preds.size()) < L * N || int64_t(state.spkcache.size()) < L * D)
        throw SortformerError::invalidState("speaker cache holds fewer values than its length");
    SpeakerCacheCompressionSettings settings{N, K, config_.spkcacheSilFramesPerSpk(), config_.maxIndex(),
                                             config_.predScoreThreshold, config_.scoresBoostLatest,
                                             config_.strongBoostRate, config_.weakBoostRate, config_.minPosScoresRate,
                                             false};
    const auto frames = selectSpeakerCacheFrames(settings, preds, L);
    std::vector<float> cache(size_t(K * D)), cachePreds(size_t(K * N), 0.0f);
    for (int64_t slot = 0; slot < K; ++slot) {
        const int64_t f = frames[size_t(slot)];
        if (f < 0) {
            std::copy_n(state.meanSilenceEmbedding.begin(), D, cache.begin() + slot * D);
            continue;
        }
        std::copy_n(state.spkcache.begin() + f * D, D, cache.begin() + slot * D);
        std::copy_n(preds.begin() + f * N, N, cachePreds.begin() + slot * N);
    }
    state.spkcache = std::move(cache);
    state.spkcachePreds = std::move(cachePreds);
    state.spkcacheLength = K;
}

// MARK: Nemotron-3

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {
    if (int64_t(silenceEmbedding_.size()) < config_.preEncoderDims)
        throw Nemotron3Error::invalidState("silence embedding holds fewer than " + std::to_string(config_.preEncoderDims) + " values");
}

Nemotron3ChunkResult Nemotron3StateUpdater::streamingUpdate(Nemotron3StreamingState& st, std::span<const float> emb,
                                                            int64_t validFrames, std::span<const float> preds,
                                                            std::span<const float> highRes, int64_t leftOffset,
                                                            int64_t rightOffset) const {
    const int64_t N = config_.numSpeakers, D = config_.preEncoderDims, U = config_.upsampleFactor;
    const int64_t F = config_.fifoLen, K = config_.spkcacheLen, P = config_.spkcacheUpdatePeriod;
    const int64_t T = config_.chunkFramesWithContext();
    const int64_t valid = std::max<int64_t>(0, std::min(std::max<int64_t>(0, validFrames - leftOffset), T - leftOffset - rightOffset));
    const int64_t cacheLen = st.spkcacheLength, fifoLen = st.fifoLength;
    const int64_t E = cacheLen + fifoLen + leftOffset;

    const auto require = [](bool ok, const std::string& what, int64_t need, int64_t have) {
        if (!ok) throw Nemotron3Error::invalidState(what + " holds " + std::to_string(have) + " values, " + std::to_string(need) + " needed");
    };
    if (leftOffset < 0 || rightOffset < 0 || cacheLen < 0 || fifoLen < 0 || cacheLen > K || fifoLen > F)
        throw Nemotron3Error::invalidState("lengths or offsets out of range");
    require(int64_t(st.spkcache.size()) >= K * D, "speaker cache", K * D, int64_t(st.spkcache.size()));
    require(int64_t(st.spkcachePreds.size()) >= K * N, "speaker cache predictions", K * N, int64_t(st.spkcachePreds.size()));
    require(int64_t(st.fifo.size()) >= F * D, "FIFO", F * D, int64_t(st.fifo.size()));
    require(int64_t(st.fifoPreds.size()) >= F * N, "FIFO predictions", F * N, int64_t(st.fifoPreds.size()));
    require(int64_t(preds.size()) >= N * (E + valid), "predictions", N * (E + valid), int64_t(preds.size()));
    require(int64_t(highRes.size()) >= U * N * (E + valid), "high-resolution predictions", U * N * (E + valid), int64_t(highRes.size()));
    require(int64_t(emb.size()) >= (leftOffset + valid) * D, "chunk embeddings", (leftOffset + valid) * D, int64_t(emb.size()));

    std::vector<float> workFifo(st.fifo.begin(), st.fifo.begin() + fifoLen * D);
    workFifo.insert(workFifo.end(), emb.begin() + leftOffset * D, emb.begin() + (leftOffset + valid) * D);
    std::vector<float> workPreds(preds.begin() + N * cacheLen, preds.begin() + N * (cacheLen + fifoLen));
    workPreds.insert(workPreds.end(), preds.begin() + N * E, preds.begin() + N * (E + valid));
    const int64_t newLength = fifoLen + valid;
    int64_t pop = newLength <= F ? 0 : std::min(newLength, std::max(P, newLength - F));
    if (valid == 0) pop = fifoLen;

    st.fifo.assign(size_t(F * D), 0.0f);
    st.fifoPreds.assign(size_t(F * N), 0.0f);
    std::copy(workFifo.begin() + pop * D, workFifo.end(), st.fifo.begin());
    std::copy(workPreds.begin() + pop * N, workPreds.end(), st.fifoPreds.begin());
    st.fifoLength = newLength - pop;

    if (cacheLen + pop > K) {
        std::vector<float> cacheEmb(st.spkcache.begin(), st.spkcache.begin() + cacheLen * D);
        cacheEmb.insert(cacheEmb.end(), workFifo.begin(), workFifo.begin() + pop * D);
        std::vector<float> cachePreds = st.spkcacheCompressed
                                            ? std::vector<float>(st.spkcachePreds.begin(), st.spkcachePreds.begin() + cacheLen * N)
                                            : std::vector<float>(preds.begin(), preds.begin() + cacheLen * N);
        cachePreds.insert(cachePreds.end(), workPreds.begin(), workPreds.begin() + pop * N);
        const int64_t L = cacheLen + pop;
        SpeakerCacheCompressionSettings settings{N, K, config_.spkcacheSilFramesPerSpk, config_.maxIndex,
                                                 config_.predScoreThreshold, config_.scoresBoostLatest,
                                                 config_.strongBoostRate, config_.weakBoostRate,
                                                 config_.minPosScoresRate, true};
        const auto frames = selectSpeakerCacheFrames(settings, cachePreds, L);
        st.spkcache.assign(size_t(K * D), 0.0f);
        st.spkcachePreds.assign(size_t(K * N), 0.0f);
        for (int64_t slot = 0; slot < K; ++slot) {
            const int64_t f = frames[size_t(slot)];
            if (f < 0) {
                std::copy_n(silenceEmbedding_.begin(), D, st.spkcache.begin() + slot * D);
                continue;
            }
            std::copy_n(cacheEmb.begin() + f * D, D, st.spkcache.begin() + slot * D);
            std::copy_n(cachePreds.begin() + f * N, N, st.spkcachePreds.begin() + slot * N);
        }
        st.spkcacheLength = K;
        st.spkcacheCompressed = true;
    } else if (pop > 0) {
        std::copy_n(workFifo.begin(), pop * D, st.spkcache.begin() + cacheLen * D);
        std::copy_n(workPreds.begin(), pop * N, st.spkcachePreds.begin() + cacheLen * N);
        st.spkcacheLength += pop;
    }
    Nemotron3ChunkResult result;
    result.probabilities.assign(highRes.begin() + U * N * E, highRes.begin() + U * N * (E + valid));
    result.frameCount = valid * U;
    result.numSpeakers = N;
    return result;
}

} // namespace brooksound
