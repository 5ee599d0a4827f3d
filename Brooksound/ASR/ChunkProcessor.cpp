#include "Brooksound/ASR/ChunkProcessor.hpp"
#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"
#include "Platform/MLRuntime/MLCompute.hpp"
#include <algorithm>
#include <charconv>
#include <limits>
#include <cfloat>
#include <cmath>
#include <deque>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/Shared/StringUtils.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"

namespace brooksound {

namespace {
constexpr int64_t kFrame = 1280;
constexpr int64_t kModelWindow = 240000;
const std::string kMark = "\u2581";

std::string fromScalars(const std::vector<UChar32>& cs, size_t b, size_t e) {
    std::string out;
    for (size_t i = b; i < e; ++i) {
        char buf[4];
        int32_t len = 0;
        UBool err = false;
        U8_APPEND(buf, len, 4, cs[i], err);
        (void)err;
        out.append(buf, size_t(len));
    }
    return out;
}
bool isPunct(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }
bool isSymbol(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_S_MASK) != 0; }
bool isHorizontalSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }
bool punctOrSymbolOnly(const std::string& piece) {
    auto cs = StringUtils::scalars(piece);
    return !cs.empty() && std::all_of(cs.begin(), cs.end(), [](UChar32 c) { return isPunct(c) || isSymbol(c); });
}
bool beginsWord(const std::string& piece) { return piece.rfind(kMark, 0) == 0 || (!piece.empty() && piece[0] == ' '); }
std::string lowercase(const std::string& s) {
    std::string out;
    icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
    return out;
}
std::string pieceOf(const Vocabulary& v, int id) {
    auto it = v.find(id);
    return it == v.end() ? std::string() : it->second;
}
float rmsOf(const std::vector<float>& x) {
    if (x.empty()) return 0;
    double s = 0;
    for (float v : x) s += double(v) * double(v);
    return float(std::sqrt(s / double(x.size())));
}
} // namespace

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> source, int64_t total, double overlap,
                               int64_t melContext, int64_t warmupFrames)
    : sampleSource(std::move(source)), totalSamples(total), overlapSeconds(overlap), melContextSamples(melContext),
      noMelWarmupPrefixFrames(warmupFrames), logger_("ChunkProcessor") {}

std::vector<float> ChunkProcessor::read(int64_t start, int64_t end) const {
    start = std::max<int64_t>(start, 0);
    if (end <= start) return {};
    std::vector<float> out(size_t(end - start), 0.0f);
    sampleSource->copySamples(out.data(), start, end - start);
    return out;
}

// ---- planning ----

int64_t ChunkProcessor::overlapSamples(int64_t chunkSamples) const {
    int64_t wanted = int64_t(overlapSeconds * 16000.0);
    return std::min(chunkSamples / 2, wanted) / kFrame * kFrame;
}

ChunkProcessor::ChunkPlan ChunkProcessor::chunkPlan(bool usesMelContext, std::optional<AsrModelVersion> version) const {
    ChunkPlan p;
    int64_t mc = usesMelContext ? melContextSamples : 0;
    p.chunkSamples = std::max<int64_t>(kModelWindow - 160 - mc, kFrame) / kFrame * kFrame;
    int64_t overlap = overlapSamples(p.chunkSamples);
    p.strideSamples = p.chunkSamples - overlap <= kFrame ? kFrame : (p.chunkSamples - overlap) / kFrame * kFrame;
    p.planMelContextSamples = usesMelContext ? melContextSamples : 0;
    p.warmupPrefixSamples =
        (!usesMelContext && version && versionIsV3Family(*version)) ? noMelWarmupPrefixFrames * kFrame : 0;
    return p;
}

int64_t ChunkProcessor::trimmedEndSample() const {
    int64_t end = totalSamples;
    while (end >= 1) {
        int64_t start = std::max<int64_t>(end - kFrame, 0);
        if (rmsOf(read(start, end)) >= 0.0005f) return end;
        end = start;
    }
    return totalSamples;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::fixedGridChunkStarts(int64_t stride) const {
    std::vector<ChunkStartDecision> out{{0, false}};
    for (int64_t k = 1; k * stride < totalSamples; ++k) out.push_back({k * stride, false});
    return out;
}

float ChunkProcessor::meanSquareAround(int64_t center, int64_t halfWidth) const {
    auto x = read(std::max<int64_t>(center - halfWidth, 0), std::min(center + halfWidth, totalSamples));
    if (x.empty()) return 0;
    double s = 0;
    for (float v : x) s += double(v) * double(v);
    return float(s / double(x.size()));
}

bool ChunkProcessor::hasSpeechSoon(int64_t position) const {
    for (int64_t scanned = 0; scanned < 3200; scanned += 320) {
        int64_t p = position + scanned;
        if (p >= totalSamples) return true;
        if (rmsOf(read(p, std::min(p + 320, totalSamples))) >= 0.003f) return true;
    }
    return false;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::quietPointChunkStarts(int64_t chunk, int64_t stride,
                                                                                    bool allowWarmup) const {
    std::vector<ChunkStartDecision> out{{0, false}};
    if (totalSamples <= stride) return out;
    const int64_t lastFrame = (totalSamples - 1) / kFrame;
    int64_t prev = 0;
    for (int64_t nominal = stride; nominal < totalSamples; nominal += stride) {
        const int64_t latest = prev + chunk - 7680;
        const int64_t nf = nominal / kFrame;
        const int64_t fallback = std::min(std::max(prev + kFrame, nf * kFrame), latest);
        auto search = [&](int64_t radius, std::vector<float>& energies, int64_t& best, float& bestEnergy) {
            best = fallback;
            bestEnergy = FLT_MAX;
            for (int64_t k = std::max<int64_t>(nf - radius, 1); k <= std::min(nf + radius, lastFrame); ++k) {
                int64_t g = k * kFrame;
                if (!(prev < g && g <= latest)) continue;
                float e = meanSquareAround(g, kFrame);
                energies.push_back(e);
                if (e < bestEnergy) {
                    bestEnergy = e;
                    best = g;
                }
            }
        };
        auto median = [](std::vector<float> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::vector<float> energies;
        int64_t best;
        float bestEnergy;
        search(50, energies, best, bestEnergy);
        int64_t start = fallback;
        bool warm = false;
        bool wideOk = false;
        if (!energies.empty()) {
            float med = median(energies);
            wideOk = (med > 0 && bestEnergy <= 0.05f * med) || (med <= 0 && bestEnergy <= 0);
            if (wideOk) {
                start = best;
                warm = allowWarmup ? hasSpeechSoon(best) : false;
                if (med > 0 && warm && best < fallback && best + chunk - 7680 < totalSamples) {
                    float loud = 0.8f * med;
                    float eF = meanSquareAround(fallback, kFrame);
                    float eE = meanSquareAround(best + chunk - 7680, kFrame);
                    if (eF > loud && eE > loud) {
                        start = fallback;
                        warm = false;
                    }
                }
            }
        }
        if (!wideOk) {
            std::vector<float> narrow;
            search(6, narrow, best, bestEnergy);
            warm = false;
            if (narrow.empty()) {
                start = fallback;
            } else {
                float med = median(narrow);
                bool ok = (med > 0 && bestEnergy <= 0.35f * med) || (med <= 0 && bestEnergy <= 0);
                start = ok ? best : fallback;
            }
        }
        if (start <= prev) start = std::min(prev + stride, totalSamples);
        out.push_back({start, warm});
        prev = start;
    }
    return out;
}

std::vector<ChunkProcessor::ChunkJob> ChunkProcessor::planJobs(bool usesMel, std::optional<AsrModelVersion> version) const {
    const auto plan = chunkPlan(usesMel, version);
    const bool v3 = version && versionIsV3Family(*version);
    const bool adaptive = plan.warmupPrefixSamples >= 1 || (!usesMel && v3);
    const auto decisions = adaptive ? quietPointChunkStarts(plan.chunkSamples, plan.strideSamples,
                                                          plan.warmupPrefixSamples >= 1)
                                    : fixedGridChunkStarts(plan.strideSamples);
    const bool trim = version && (v3 || *version == AsrModelVersion::tdtJa);
    const int64_t E = trim ? trimmedEndSample() : totalSamples;

    std::vector<ChunkJob> jobs;
    ChunkStartDecision decision = decisions[0];
    for (int i = 0; decision.start < totalSamples; ++i) {
        const int64_t w = decision.start;
        int64_t prefix = (i > 0 && decision.useWarmupPrefix) ? std::min(w, plan.warmupPrefixSamples) : 0;
        if (trim && w >= 1 && w + std::max(plan.chunkSamples - prefix, kFrame) >= totalSamples) {
            int64_t remaining = std::min(totalSamples, E) - w;
            if (remaining >= 1) {
                int64_t extra = (plan.chunkSamples - remaining) / kFrame * kFrame;
                if (extra >= 1) prefix = std::max(prefix, std::min(extra, w / kFrame * kFrame));
            }
        }
        const int64_t windowEnd = w + std::max(plan.chunkSamples - prefix, kFrame);
        const int64_t end = std::min(windowEnd, totalSamples);
        if (w >= end) break;
        ChunkJob job;
        job.index = i;
        job.isLastChunk = windowEnd >= totalSamples;
        job.readEnd = (job.isLastChunk && trim) ? std::min(E, end) : end;
        if (w >= job.readEnd) break;
        job.contextSamples = (prefix < 1 && i > 0) ? plan.planMelContextSamples : 0;
        job.readStart = w - std::max(prefix, job.contextSamples);
        job.startSample = prefix < 1 ? w : w - prefix;
        if (prefix >= 1) job.keepFromFrame = int(w / kFrame);
        job.windowEnd = windowEnd;
        jobs.push_back(job);
        if (windowEnd >= totalSamples) break;
        decision = size_t(i + 1) < decisions.size() ? decisions[size_t(i + 1)]
                                                     : ChunkStartDecision{w + plan.strideSamples, false};
    }
    return jobs;
}

// ---- decoding ----

std::vector<std::shared_ptr<AsrManager>> ChunkProcessor::makeWorkerPool(int count, AsrManager& manager) {
    std::vector<std::shared_ptr<AsrManager>> extra;
    auto models = manager.asrModels();
    if (count <= 1 || !models) return extra;
    for (int i = 1; i < count; ++i) extra.push_back(std::make_shared<AsrManager>(manager.config(), *models));
    manager.logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(count));
    return extra;
}

std::vector<TokenTuple> ChunkProcessor::decodeWindowTokens(AsrManager& worker, std::vector<float> samples,
                                                           int64_t ownCount, int contextFrames, bool isLast,
                                                           int globalFrameOffset, std::optional<Language> language,
                                                           std::optional<int> tokenFloor, std::optional<int> startFrame,
                                                           int decoderLayers) const {
    auto state = TdtDecoderState::makeOrFail(decoderLayers);
    if (samples.empty()) return {};
    if (int64_t(samples.size()) < kModelWindow) samples.resize(size_t(kModelWindow), 0.0f);
    WindowRequest request;
    request.samples = std::move(samples);
    request.validLength = ownCount;
    // The decoder counts frames from the window's first sample, left context included: decoding starts
    // after the context and runs to the end of the chunk's own audio.
    request.encoderFrameCount =
        contextFrames + int((ownCount - int64_t(contextFrames) * kFrame + kFrame - 1) / kFrame);
    request.contextFrames = contextFrames;
    request.isLastChunk = isLast;
    request.globalFrameOffset = globalFrameOffset;
    request.language = language;
    request.tokenFloor = tokenFloor;
    request.startFrame = startFrame;
    auto window = worker.transcribeWindow(request, state);
    const auto& h = window.hypothesis;
    if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size())
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    std::vector<TokenTuple> out;
    for (size_t i = 0; i < h.ySequence.size(); ++i) {
        int d = h.tokenDurations.size() == h.ySequence.size() ? h.tokenDurations[i] : 0;
        out.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], d});
    }
    return out;
}

ChunkProcessor::TaskResult ChunkProcessor::decodeChunk(const ChunkJob& job, std::vector<float> samples,
                                                       AsrManager& worker, int workerIndex, int decoderLayers,
                                                       std::optional<Language> language) const {
    int64_t own = int64_t(samples.size());
    // Window frame f is absolute frame (read start / 1280) + f; the read start lies the left context
    // before the chunk's start.
    auto tokens = decodeWindowTokens(worker, std::move(samples), own, int(job.contextSamples / kFrame),
                                     job.isLastChunk, int(job.readStart / kFrame), language, job.keepFromFrame,
                                     job.keepFromFrame ? std::optional<int>(0) : std::nullopt, decoderLayers);
    return {job.index, std::move(tokens), workerIndex};
}

asio::awaitable<ASRResult> ChunkProcessor::process(AsrManager& manager, Clock::time_point startTime,
                                                   ProgressHandler progress, std::optional<Language> language) const {
    const auto& config = manager.config();
    // Workers share the model runtime's thread budget with the kernels they run: no more workers than
    // threads (each then gets budget / workers kernel threads).
    const int n = int(std::max<int64_t>(1, std::min<int64_t>(config.parallelChunkConcurrency, quill::ml::computeThreads())));
    auto extra = makeWorkerPool(n, manager);
    std::vector<AsrManager*> pool{&manager};
    for (auto& e : extra) pool.push_back(e.get());
    const int decoderLayers = manager.decoderLayerCount();
    auto models = manager.asrModels();
    std::optional<AsrModelVersion> version;
    if (models) version = models->version;

    if (config.dualDecodeArbitration && !manager.usesMelChunkContext() && version && versionIsV3Family(*version)) {
        co_return co_await processWithDualDecodeProbe(manager, pool, decoderLayers, kModelWindow, startTime, progress,
                                                      language);
    }

    // The idle list, the in-flight count and the results belong to this coroutine alone; chunk tasks
    // only hand back values.
    std::deque<int> idle;
    for (int i = 0; i < int(pool.size()); ++i) idle.push_back(i);
    std::vector<std::optional<std::vector<TokenTuple>>> results;
    int inFlight = 0;
    quill::TaskGroup<TaskResult> group;
    // Collects the next finished chunk and frees its worker; a chunk's error is rethrown here.
    auto awaitNextChunkResult = [&]() -> asio::awaitable<void> {
        if (inFlight < 1) co_return;
        auto outcome = co_await group.nextOutcome();
        auto done = outcome->take();
        --inFlight;
        idle.push_back(done.workerIndex);
        results[size_t(done.index)] = std::move(done.tokens);
    };

    std::exception_ptr failure;
    try {
        const auto jobs = planJobs(manager.usesMelChunkContext(), version);
        for (const auto& job : jobs) {
            co_await quill::checkCancellation();
            auto samples = std::make_shared<std::vector<float>>(read(job.readStart, job.readEnd));
            if (idle.empty()) co_await awaitNextChunkResult();
            const int workerIndex = idle.front();
            idle.pop_front();
            results.emplace_back();
            ++inFlight;
            AsrManager* worker = pool[size_t(workerIndex)];
            group.add([this, job, samples, worker, workerIndex, decoderLayers, language]() -> asio::awaitable<TaskResult> {
                // The decode runs on the worker's actor, one chunk at a time per worker.
                auto decode = [this, job, samples, worker, workerIndex, decoderLayers, language] {
                    return decodeChunk(job, std::move(*samples), *worker, workerIndex, decoderLayers, language);
                };
                co_return co_await worker->runOnActor(decode);
            });
            if (job.windowEnd >= totalSamples) break;
            if (progress) {
                double f = double(std::min(job.windowEnd, totalSamples)) / double(totalSamples);
                co_await progress(std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0));
            }
            if (idle.empty() && inFlight > 0) co_await awaitNextChunkResult();
        }
        co_await quill::checkCancellation();
        while (inFlight > 0) co_await awaitNextChunkResult();
        co_await group.waitAll();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No partial result: every chunk still running is cancelled and awaited first.
        group.cancelAll();
        try {
            co_await group.waitAll();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }

    std::vector<std::vector<TokenTuple>> lists;
    for (auto& r : results)
        if (r) lists.push_back(std::move(*r));
    std::vector<TokenTuple> tokens;
    const auto& vocabulary = manager.vocabulary();
    if (lists.size() == 1) {
        tokens = enforceMonotonicTimestamps(std::move(lists[0]));
    } else if (lists.size() >= 2) {
        auto boundary = boundaryTokenIds(vocabulary);
        auto canonical = caseFoldCanonicalIds(vocabulary);
        tokens = lists[0];
        for (size_t i = 1; i < lists.size(); ++i) tokens = mergeSeam(tokens, lists[i], boundary, canonical);
        tokens = removeRepeatedWords(enforceMonotonicTimestamps(std::move(tokens)), vocabulary);
        if (tokens.size() > 1 && config.seamGapRepair) {
            auto merged = std::make_shared<std::vector<TokenTuple>>(std::move(tokens));
            const double minGap = config.seamGapRepairMinGapSeconds;
            const float threshold = seamGapSpeechThreshold();
            auto repair = [this, merged, &manager, decoderLayers, boundary, &vocabulary, language, minGap, threshold] {
                return repairSeamGaps(std::move(*merged), manager, decoderLayers, kModelWindow, boundary, vocabulary,
                                      language, minGap, threshold);
            };
            tokens = co_await manager.runOnActor(repair);
        }
    }
    co_return makeResult(manager, tokens, startTime);
}

ASRResult ChunkProcessor::makeResult(const AsrManager& manager, const std::vector<TokenTuple>& tokens,
                                     Clock::time_point startTime) const {
    const double processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();
    std::vector<int> ids, frames, durations;
    std::vector<float> confidences;
    for (const auto& t : tokens) {
        ids.push_back(t.token);
        frames.push_back(t.timestamp);
        confidences.push_back(t.confidence);
        durations.push_back(t.duration);
    }
    ASRResult result;
    result.text = manager.tokensToText(ids);
    bool blank = std::all_of(result.text.begin(), result.text.end(), [](unsigned char c) { return std::isspace(c); });
    result.confidence = manager.averageTokenConfidence(ids.size(), blank, confidences);
    result.duration = double(totalSamples) / double(manager.config().sampleRate);
    result.processingTime = processingTime;
    result.tokenTimings = manager.createTokenTimings(ids, frames, confidences, durations);
    return result;
}

// ---- merging ----

std::optional<std::set<int>> ChunkProcessor::boundaryTokenIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::set<int> ids;
    for (const auto& [id, piece] : vocabulary)
        if (beginsWord(piece) || punctOrSymbolOnly(piece)) ids.insert(id);
    return ids;
}

std::optional<std::map<int, int>> ChunkProcessor::caseFoldCanonicalIds(const Vocabulary& vocabulary) {
    std::map<std::string, std::vector<int>> groups;
    for (const auto& [id, piece] : vocabulary) groups[lowercase(piece)].push_back(id);
    std::map<int, int> out;
    for (auto& [key, ids] : groups) {
        if (ids.size() < 2) continue;
        std::sort(ids.begin(), ids.end());
        int canonical = ids.front();
        for (int id : ids)
            if (vocabulary.at(id) == key) {
                canonical = id;
                break;
            }
        for (int id : ids) out[id] = canonical;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<std::pair<int, int>> ChunkProcessor::lcsAlignTokens(
    const std::vector<IndexedToken>& left, const std::vector<IndexedToken>& right,
    const std::function<bool(const IndexedToken&, const IndexedToken&)>& match) {
    std::vector<std::pair<int, int>> pairs;
    for (const auto& m : longestCommonSubsequenceMatches(left, right, match))
        pairs.push_back({m.leftStartIndex, m.rightStartIndex});
    return pairs;
}

std::vector<TokenTuple> ChunkProcessor::stitchAlignedTokens(const std::vector<std::pair<int, int>>& pairs,
                                                            const std::vector<TokenTuple>& left,
                                                            const std::vector<TokenTuple>& right,
                                                            const std::optional<std::set<int>>& boundaryIds) {
    auto isBoundary = [&](const TokenTuple& t) { return boundaryIds && boundaryIds->count(t.token); };
    std::vector<TokenTuple> out(left.begin(), left.begin() + pairs.front().first);
    for (size_t k = 0; k < pairs.size(); ++k) {
        out.push_back(left[size_t(pairs[k].first)]);
        if (k + 1 < pairs.size()) {
            auto l0 = left.begin() + pairs[k].first + 1, l1 = left.begin() + pairs[k + 1].first;
            auto r0 = right.begin() + pairs[k].second + 1, r1 = right.begin() + pairs[k + 1].second;
            if ((r1 - r0) > (l1 - l0)) {
                out.insert(out.end(), r0, r1);
            } else {
                out.insert(out.end(), l0, l1);
            }
        }
    }
    const int r = pairs.back().second;
    const size_t i = size_t(r + 1);
    if (i >= right.size()) return out;
    if (!boundaryIds || isBoundary(right[i])) {
        out.insert(out.end(), right.begin() + long(i), right.end());
        return out;
    }
    std::optional<size_t> c;
    for (int k = r; k >= 0; --k)
        if (isBoundary(right[size_t(k)])) {
            c = size_t(k);
            break;
        }
    std::optional<size_t> lastMergedBoundary;
    for (size_t k = out.size(); k-- > 0;)
        if (isBoundary(out[k])) {
            lastMergedBoundary = k;
            break;
        }
    if (c && lastMergedBoundary) {
        out.resize(*lastMergedBoundary);
        out.insert(out.end(), right.begin() + long(*c), right.end());
        return out;
    }
    for (size_t k = size_t(pairs.back().first) + 1; k < left.size() && !isBoundary(left[k]); ++k) out.push_back(left[k]);
    size_t b = i;
    while (b < right.size() && !isBoundary(right[b])) ++b;
    out.insert(out.end(), right.begin() + long(b < right.size() ? b : i), right.end());
    return out;
}

std::vector<TokenTuple> ChunkProcessor::mergeSeam(const std::vector<TokenTuple>& left,
                                                         const std::vector<TokenTuple>& right,
                                                         const std::optional<std::set<int>>& boundaryIds,
                                                         const std::optional<std::map<int, int>>& canonicalIds) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    const double leftEnd = left.back().timestamp * 0.08 + 0.08;
    const double rightStart = right.front().timestamp * 0.08;
    if (leftEnd <= rightStart) {
        auto out = left;
        out.insert(out.end(), right.begin(), right.end());
        return out;
    }
    const double P = overlapSeconds;
    std::vector<IndexedToken> lo, ro;
    for (size_t i = 0; i < left.size(); ++i) {
        double s = left[i].timestamp * 0.08;
        if (s + 0.08 > rightStart - P) lo.push_back({int(i), left[i], s, s + 0.08});
    }
    for (size_t i = 0; i < right.size(); ++i) {
        double s = right[i].timestamp * 0.08;
        if (s < leftEnd + P) ro.push_back({int(i), right[i], s, s + 0.08});
    }
    auto isBoundary = [&](const TokenTuple& t) { return boundaryIds && boundaryIds->count(t.token); };
    auto midpoint = [&] {
        const double mid = (leftEnd + rightStart) / 2;
        size_t k = left.size(), l = right.size();
        for (size_t i = 0; i < left.size(); ++i)
            if (left[i].timestamp * 0.08 >= mid) {
                k = i;
                break;
            }
        for (size_t i = 0; i < right.size(); ++i)
            if (right[i].timestamp * 0.08 >= mid) {
                l = i;
                break;
            }
        if (boundaryIds) {
            if (k > 0 && k < left.size()) {
                while (k < left.size() && !isBoundary(left[k])) ++k;
            }
            size_t l2 = l;
            while (l2 < right.size() && !isBoundary(right[l2])) ++l2;
            if (l2 < right.size()) l = l2;
        }
        std::vector<TokenTuple> out(left.begin(), left.begin() + long(k));
        if (l < right.size()) out.insert(out.end(), right.begin() + long(l), right.end());
        return out;
    };
    if (lo.size() <= 1 || ro.size() <= 1) return midpoint();

    const double tolerance = overlapSeconds / 2;
    auto match = [&](const IndexedToken& a, const IndexedToken& b) {
        bool same = a.token.token == b.token.token;
        if (!same && canonicalIds) {
            auto ia = canonicalIds->find(a.token.token), ib = canonicalIds->find(b.token.token);
            same = ia != canonicalIds->end() && ib != canonicalIds->end() && ia->second == ib->second;
        }
        return same && std::fabs(a.start - b.start) < tolerance;
    };
    std::vector<std::pair<int, int>> best;
    for (size_t i = 0; i < lo.size(); ++i)
        for (size_t j = 0; j < ro.size(); ++j) {
            if (!match(lo[i], ro[j])) continue;
            std::vector<std::pair<int, int>> run;
            for (size_t t = 0; i + t < lo.size() && j + t < ro.size() && match(lo[i + t], ro[j + t]); ++t)
                run.push_back({lo[i + t].index, ro[j + t].index});
            if (run.size() > best.size()) best = std::move(run);
        }
    if (!best.empty() && best.size() >= lo.size() / 2) return stitchAlignedTokens(best, left, right, boundaryIds);
    auto aligned = lcsAlignTokens(lo, ro, match);
    if (aligned.empty()) return midpoint();
    for (auto& [a, b] : aligned) {
        a = lo[size_t(a)].index;
        b = ro[size_t(b)].index;
    }
    return stitchAlignedTokens(aligned, left, right, boundaryIds);
}

std::vector<TokenTuple> ChunkProcessor::enforceMonotonicTimestamps(std::vector<TokenTuple> tokens) {
    for (size_t i = 1; i < tokens.size(); ++i)
        if (tokens[i].timestamp < tokens[i - 1].timestamp) tokens[i].timestamp = tokens[i - 1].timestamp;
    return tokens;
}

std::vector<TokenTuple> ChunkProcessor::removeRepeatedWords(const std::vector<TokenTuple>& tokens,
                                                            const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    const int maxGap = int(std::lround(overlapSeconds / 0.08));
    struct Word {
        std::vector<TokenTuple> tokens;
        std::string core;
        int startTimestamp = 0;
        bool endsSentence = false;
    };
    std::vector<Word> words;
    for (const auto& t : tokens) {
        std::string piece = pieceOf(vocabulary, t.token);
        if (words.empty() || beginsWord(piece)) words.push_back({{}, "", t.timestamp, false});
        words.back().tokens.push_back(t);
    }
    for (auto& w : words) {
        std::string text;
        for (const auto& t : w.tokens) {
            std::string p = pieceOf(vocabulary, t.token);
            if (p.rfind(kMark, 0) == 0) {
                p = p.substr(kMark.size());
            } else if (!p.empty() && p[0] == ' ') {
                p = p.substr(1);
            }
            text += p;
        }
        auto cs = StringUtils::scalars(text);
        size_t b = 0, e = cs.size();
        while (b < e && (isPunct(cs[b]) || isHorizontalSpace(cs[b]))) ++b;
        while (e > b && (isPunct(cs[e - 1]) || isHorizontalSpace(cs[e - 1]))) --e;
        w.core = fromScalars(cs, b, e);
        w.endsSentence = !text.empty() && std::string(".?!:").find(text.back()) != std::string::npos;
    }
    std::vector<bool> dropped(words.size(), false);
    std::optional<size_t> prev;
    for (size_t i = 0; i < words.size(); ++i) {
        if (!prev) {
            prev = i;
            continue;
        }
        const auto& p = words[*prev];
        const auto& w = words[i];
        bool repeat = !p.core.empty() && !w.core.empty() && p.core != w.core &&
                      lowercase(p.core) == lowercase(w.core) && u_isalpha(StringUtils::scalars(w.core)[0]) && !p.endsSentence &&
                      w.startTimestamp - p.startTimestamp <= maxGap;
        if (!repeat) {
            prev = i;
        } else if (w.core == lowercase(w.core)) {
            dropped[*prev] = true;
            prev = i;
        } else {
            dropped[i] = true;
        }
    }
    std::vector<TokenTuple> out;
    for (size_t i = 0; i < words.size(); ++i)
        if (!dropped[i]) out.insert(out.end(), words[i].tokens.begin(), words[i].tokens.end());
    return out;
}

// ---- seam-gap repair ----

float ChunkProcessor::seamGapSpeechThreshold() const {
    std::vector<float> levels;
    for (int64_t a = 0; a + kFrame <= totalSamples; a += kFrame) {
        auto x = read(a, a + kFrame);
        double s = 0;
        for (float v : x) s += double(v) * double(v);
        if (s > 0) levels.push_back(float(std::sqrt(s / double(x.size()))));
    }
    if (levels.empty()) return 0.008f;
    std::sort(levels.begin(), levels.end());
    size_t idx = std::min(levels.size() - 1, size_t(double(levels.size()) * 0.75));
    return std::min(std::max(levels[idx] * 0.3f, 0.0005f), 0.008f);
}

double ChunkProcessor::speechSeconds(int64_t from, int64_t to, float threshold) const {
    int count = 0;
    for (int64_t a = from; a + kFrame <= to; a += kFrame)
        if (rmsOf(read(a, a + kFrame)) > threshold) ++count;
    return count * 0.08;
}

std::vector<TokenTuple> ChunkProcessor::repairSeamGaps(std::vector<TokenTuple> tokens, AsrManager& worker,
                                                       int decoderLayers, int64_t modelWindow,
                                                       const std::optional<std::set<int>>& boundaryIds,
                                                       const Vocabulary& vocabulary, std::optional<Language> language,
                                                       double minGapSeconds, float threshold) const {
    const int minGapFrames = std::max(2, int(minGapSeconds / 0.08));
    const int64_t windowLength = std::max<int64_t>((modelWindow - 160) / kFrame, 1) * kFrame;
    std::set<int> repaired;
    int handled = 0;
    auto isBoundary = [&](int id) { return boundaryIds && boundaryIds->count(id); };
    auto isWordToken = [&](int id) {
        auto it = vocabulary.find(id);
        return it == vocabulary.end() || it->second.empty() || !punctOrSymbolOnly(it->second);
    };
    auto repeats = [&](const TokenTuple& a, const TokenTuple& anchor) {
        bool same = a.token == anchor.token ||
                    lowercase(pieceOf(vocabulary, a.token)) == lowercase(pieceOf(vocabulary, anchor.token));
        return same && std::abs(a.timestamp - anchor.timestamp) <= 6;
    };
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<TokenTuple> found;
        for (size_t j = 0; j + 1 < tokens.size() && handled < 32; ++j) {
            const int gapStart = tokens[j].timestamp + std::max(tokens[j].duration, 1);
            const int next = tokens[j + 1].timestamp;
            if (next - gapStart < minGapFrames || repaired.count(gapStart)) continue;
            const int64_t s = int64_t(gapStart) * kFrame;
            const int64_t e = std::min(totalSamples, int64_t(next) * kFrame);
            if (s >= e || speechSeconds(s, e, threshold) < 0.5) continue;
            repaired.insert(gapStart);
            ++handled;
            size_t leftAnchor = 0;
            for (size_t k = j + 1; k-- > 1;)
                if (isWordToken(tokens[k].token)) {
                    leftAnchor = k;
                    break;
                }
            size_t rightAnchor = tokens.size() - 1;
            for (size_t k = j + 1; k < tokens.size(); ++k)
                if (isWordToken(tokens[k].token)) {
                    rightAnchor = k;
                    break;
                }
            for (int64_t candidate : {s, (s + e) / 2 - windowLength / 2}) {
                int64_t start = std::clamp<int64_t>(candidate, 0, std::max<int64_t>(totalSamples - windowLength, 0));
                start = start / kFrame * kFrame;
                int64_t end = std::min(totalSamples, start + windowLength);
                if (start >= end) continue;
                auto samples = read(start, end);
                int64_t own = int64_t(samples.size());
                auto decoded = decodeWindowTokens(worker, std::move(samples), own, 0, start + windowLength >= totalSamples,
                                                  int(start / kFrame), language, std::nullopt, std::nullopt,
                                                  decoderLayers);
                std::vector<TokenTuple> kept;
                for (const auto& t : decoded)
                    if (t.timestamp > gapStart && t.timestamp < next - 1) kept.push_back(t);
                size_t b = 0, en = kept.size();
                if (boundaryIds)
                    while (b < en && !isBoundary(kept[b].token)) ++b;
                while (b < en && repeats(kept[b], tokens[leftAnchor])) ++b;
                while (en > b && repeats(kept[en - 1], tokens[rightAnchor])) --en;
                if (boundaryIds) {
                    while (b < en) {
                        const auto cs = StringUtils::scalars(pieceOf(vocabulary, kept[b].token));
                        bool wordStart = isBoundary(kept[b].token) &&
                                         (cs.empty() || std::any_of(cs.begin(), cs.end(), [](UChar32 c) {
                                              return !isPunct(c) && !isSymbol(c);
                                          }));
                        if (wordStart) break;
                        ++b;
                    }
                }
                if (b < en) {
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "Seam-gap repair: recovered %zu tokens in %.2fs\u2013%.2fs gap", en - b,
                                  gapStart * 0.08, next * 0.08);
                    logger_.info(buf);
                    found.insert(found.end(), kept.begin() + long(b), kept.begin() + long(en));
                    break;
                }
            }
        }
        if (found.empty()) break;
        tokens.insert(tokens.end(), found.begin(), found.end());
        std::stable_sort(tokens.begin(), tokens.end(),
                         [](const TokenTuple& a, const TokenTuple& b) { return a.timestamp < b.timestamp; });
    }
    return tokens;
}

} // namespace brooksound

namespace brooksound {

namespace {
// Shortest text that reads back as the same float, always with a fractional part.
std::string floatText(float v) {
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ptr);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}
} // namespace

std::set<int> ChunkProcessor::wordStartTokenIds(const Vocabulary& vocabulary) {
    std::set<int> out;
    for (const auto& [id, piece] : vocabulary)
        if (beginsWord(piece)) out.insert(id);
    return out;
}

std::vector<TokenTuple> ChunkProcessor::decodeWindow(int64_t s, int64_t p, int64_t modelWindow, int64_t speechEnd,
                                                     AsrManager& decoder, int decoderLayers, int64_t paddedLength,
                                                     std::optional<Language> language) const {
    const int64_t L0 = std::max(modelWindow - p, kFrame);
    const int64_t available = std::min(totalSamples, speechEnd) - s;
    int64_t left = p;
    if (s + L0 >= totalSamples && s >= 1 && available >= 1) {
        int64_t k = (modelWindow - available) / kFrame;
        if (k >= 1) left = std::max(p, std::min(k * kFrame, s / kFrame * kFrame));
    }
    const int64_t L = std::max(modelWindow - left, kFrame);
    const int64_t E = s + L;
    const int64_t windowEnd = E < totalSamples ? E : std::min(totalSamples, speechEnd);
    if (s >= windowEnd) return {};
    const int64_t windowStart = s - left;
    auto samples = read(windowStart, windowEnd);
    auto state = TdtDecoderState::makeOrFail(decoderLayers);
    const int64_t real = int64_t(samples.size());
    if (real < paddedLength) samples.resize(size_t(paddedLength), 0.0f);
    WindowRequest request;
    request.samples = std::move(samples);
    request.validLength = real;
    request.encoderFrameCount = int((real + kFrame - 1) / kFrame);
    request.contextFrames = 0;
    request.isLastChunk = E >= totalSamples;
    request.globalFrameOffset = int(windowStart / kFrame);
    request.language = language;
    if (left != 0) {
        request.tokenFloor = int(s / kFrame);
        request.startFrame = 0;
    }
    auto window = decoder.transcribeWindow(request, state);
    const auto& h = window.hypothesis;
    if (h.ySequence.empty() || window.encoderLength == 0) return {};
    if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size())
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    std::vector<TokenTuple> out;
    for (size_t i = 0; i < h.ySequence.size(); ++i) {
        int d = h.tokenDurations.size() == h.ySequence.size() ? h.tokenDurations[i] : 0;
        out.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], d});
    }
    return out;
}

ChunkProcessor::ProbeOutcome ChunkProcessor::arbitrate(const std::vector<std::vector<TokenTuple>>& a,
                                                       const std::vector<std::vector<TokenTuple>>& b,
                                                       const std::vector<std::vector<TokenTuple>>& c,
                                                       double overlapSeconds) {
    auto tally = [](const std::vector<std::vector<TokenTuple>>& lists, int& count, float& sum) {
        count = 0;
        sum = 0;
        for (const auto& l : lists) {
            count += int(l.size());
            for (const auto& t : l) sum += t.confidence;
        }
    };
    int nA, nB, nC;
    float sA, sB, sC;
    tally(a, nA, sA);
    tally(b, nB, sB);
    tally(c, nC, sC);
    const float ninf = -std::numeric_limits<float>::infinity();
    float confA = nA > 0 ? sA / float(nA) : ninf;
    float confB = nA > 0 && nB > 0 ? sB / float(nB) : ninf;
    float confC = nA > 0 && nC > 0 ? sC / float(nC) : ninf;
    float ratioB = nA > 0 ? float(nB) / float(nA) : 1.0f;
    float ratioC = nA > 0 ? float(nC) / float(nA) : 1.0f;
    float agreement = 1.0f;
    if (nA > 0) {
        const int tolerance = int(overlapSeconds / 0.08) / 2;
        int matches = 0;
        for (size_t i = 0; i < a.size(); ++i)
            for (const auto& x : a[i]) {
                if (i >= c.size()) continue;
                for (const auto& y : c[i])
                    if (y.token == x.token && std::abs(y.timestamp - x.timestamp) <= tolerance) {
                        ++matches;
                        break;
                    }
            }
        agreement = float(matches) / float(nA);
    }
    char v = 'A';
    if (nA > 0 && ratioC >= 1.15f && agreement >= 0.75f && confC >= confA - 0.03f && confC <= confA + 0.03f) {
        v = 'C';
    } else if (nA > 0 && ratioB < 0.6f) {
        v = 'A';
    } else if (ratioB <= 0.9f && confB > confA + 0.001f) {
        v = 'B';
    }
    ProbeOutcome out;
    out.variant = v;
    out.lists = v == 'A' ? a : v == 'B' ? b : c;
    out.logLine = "[dual-decode probe] A=(n=" + std::to_string(nA) + ", conf=" + floatText(confA) + ") B=(n=" +
                  std::to_string(nB) + ", conf=" + floatText(confB) + ") C=(n=" + std::to_string(nC) +
                  ", conf=" + floatText(confC) + ") B/A=" + floatText(ratioB) + " C/A=" + floatText(ratioC) +
                  " C-agree=" + floatText(agreement) + " -> " + std::string(1, v);
    return out;
}

asio::awaitable<ASRResult> ChunkProcessor::processWithDualDecodeProbe(AsrManager& manager,
                                                                      std::vector<AsrManager*> workers,
                                                                      int decoderLayers, int64_t paddedLength,
                                                                      Clock::time_point startedAt,
                                                                      ProgressHandler progress,
                                                                      std::optional<Language> language) const {
    constexpr int64_t kModel = 239360;
    const int64_t overlap = std::min(kModel / 2, int64_t(overlapSeconds * 16000.0)) / kFrame * kFrame;
    const int64_t stride = std::max(kModel - overlap, kFrame) / kFrame * kFrame;
    const int64_t speechEnd = trimmedEndSample();
    const auto planA = quietPointChunkStarts(kModel, stride, false);
    const auto planB = quietPointChunkStarts(kModel, stride, true);
    const auto planC = fixedGridChunkStarts(stride);
    AsrManager& decoder = workers.empty() ? manager : *workers.front();
    const int n = int(planA.size());
    // Windows decode one after the other on the first recognizer's actor; a cancelled caller stops
    // between windows or inside the decoder.
    auto decode = [&](int64_t start, int64_t prefix) -> asio::awaitable<std::vector<TokenTuple>> {
        co_await quill::checkCancellation();
        auto work = [&, start, prefix] {
            return decodeWindow(start, prefix, kModel, speechEnd, decoder, decoderLayers, paddedLength, language);
        };
        co_return co_await decoder.runOnActor(work);
    };
    auto report = [&](double fraction) -> asio::awaitable<void> {
        if (progress) co_await progress(std::min(fraction, 1.0));
    };

    std::vector<std::vector<TokenTuple>> results;
    if (n > 0) {
        results.push_back(co_await decode(0, 0));
        co_await report(1.0 / n);
        const int P = std::min(n - 1, 3);
        std::vector<std::vector<TokenTuple>> a, b, c;
        for (int i = 1; i <= P; ++i) {
            const int64_t sA = planA[size_t(i)].start;
            a.push_back(co_await decode(sA, 0));
            if (size_t(i) < planB.size()) {
                const auto& e = planB[size_t(i)];
                int64_t prefix = e.useWarmupPrefix ? std::min<int64_t>(e.start, 8960) : 0;
                if (prefix == 0 && e.start == sA) {
                    b.push_back(a.back());
                } else {
                    b.push_back(co_await decode(e.start, prefix));
                }
            } else {
                b.push_back(a.back());
            }
            if (size_t(i) < planC.size() && planC[size_t(i)].start != sA) {
                c.push_back(co_await decode(planC[size_t(i)].start, 0));
            } else {
                c.push_back(a.back());
            }
        }
        auto outcome = arbitrate(a, b, c, overlapSeconds);
        logger_.debug(outcome.logLine);
        for (auto& l : outcome.lists) results.push_back(std::move(l));
        if (P > 0) co_await report(double(P + 1) / n);
        const auto& chosen = outcome.variant == 'A' ? planA : outcome.variant == 'B' ? planB : planC;
        for (int i = P + 1; i < int(chosen.size()); ++i) {
            const auto& e = chosen[size_t(i)];
            int64_t prefix = outcome.variant == 'B' && e.useWarmupPrefix ? std::min<int64_t>(e.start, 8960) : 0;
            results.push_back(co_await decode(e.start, prefix));
            co_await report(double(i + 1) / n);
        }
    }

    const auto& vocabulary = manager.vocabulary();
    std::vector<TokenTuple> tokens;
    auto byTime = [](const TokenTuple& x, const TokenTuple& y) { return x.timestamp < y.timestamp; };
    if (results.size() == 1) {
        tokens = results[0];
        std::stable_sort(tokens.begin(), tokens.end(), byTime);
    } else if (results.size() >= 2) {
        std::optional<std::set<int>> wordStarts = wordStartTokenIds(vocabulary);
        auto canonical = caseFoldCanonicalIds(vocabulary);
        tokens = results[0];
        for (size_t i = 1; i < results.size(); ++i) tokens = mergeSeam(tokens, results[i], wordStarts, canonical);
        std::stable_sort(tokens.begin(), tokens.end(), byTime);
        tokens = removeRepeatedWords(tokens, vocabulary);
    }
    co_return makeResult(manager, tokens, startedAt);
}

} // namespace brooksound
