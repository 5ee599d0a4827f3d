#include "Brooksound/TTS/LuxTTS/LuxTtsContinuation.hpp"

#include <algorithm>
#include <cmath>

#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound::LuxTtsContinuation {

std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokens, double speed) {
    std::int64_t c = std::min<std::int64_t>(LuxTtsConstants::maxTokensBesidePrompt - promptTokens,
                                            LuxTtsConstants::maxSpanTokens);
    if (promptFrames >= 1 && promptTokens >= 1 && speed > 0) {
        const double framesPerToken = double(promptFrames) / double(promptTokens);
        const auto fit = std::int64_t(std::floor(speed * LuxTtsConstants::maxNewFramesPerSpan / framesPerToken));
        c = std::min(c, fit);
    }
    return std::max<std::int64_t>(c, 1);
}

std::vector<TokenIds> balancedSpans(const TokenIds& tokens, std::int64_t maxLen, const IdSet& breakIds) {
    const auto count = std::int64_t(tokens.size());
    maxLen = std::max<std::int64_t>(maxLen, 1);
    if (count <= maxLen) {
        if (count == 0) return {};
        return {tokens};
    }
    const std::int64_t n = (count + maxLen - 1) / maxLen;
    const std::int64_t radius = maxLen >= 4 ? maxLen / 4 : 1;
    std::vector<TokenIds> spans;
    std::int64_t start = 0;
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        const std::int64_t remaining = n - i;
        const std::int64_t target = start + std::int64_t(std::round(double(count - start) / double(remaining)));
        const std::int64_t lower = std::max(start + 1, count - maxLen * (remaining - 1));
        const std::int64_t upper = std::min(start + maxLen, count - (remaining - 1));
        std::int64_t cut = -1;
        for (std::int64_t j = std::max(lower, target - radius); j <= std::min(upper, target + radius); ++j) {
            if (j >= 1 && breakIds.count(tokens[std::size_t(j - 1)]) &&
                (cut < 0 || std::llabs(j - target) < std::llabs(cut - target))) {
                cut = j;
            }
        }
        if (cut < 0) cut = std::min(upper, std::max(lower, target));
        spans.emplace_back(tokens.begin() + start, tokens.begin() + cut);
        start = cut;
    }
    spans.emplace_back(tokens.begin() + start, tokens.end());
    return spans;
}

std::int64_t internalPauseCount(const TokenIds& span, const IdSet& pauseIds, const IdSet& breakIds) {
    std::size_t end = span.size();
    if (!breakIds.empty()) {
        while (end > 0 && breakIds.count(span[end - 1])) --end;
    }
    return std::int64_t(std::count_if(span.begin(), span.begin() + std::ptrdiff_t(end),
                                      [&](std::int64_t id) { return pauseIds.count(id) > 0; }));
}

std::vector<double> textPausePositions(std::string_view text) {
    const auto characters = tts::characters(text);
    const std::size_t c = characters.size();
    static const std::unordered_set<std::string> marks = {"\u2026", "\"", "(", ")", "[", "]", "\u00AB", "\u00BB"};
    std::vector<double> positions;
    for (std::size_t d = 0; d < c;) {
        if (characters[d] == "." && d + 2 < c && characters[d + 1] == "." && characters[d + 2] == ".") {
            positions.push_back(double(d) / double(c));
            d += 3;
            continue;
        }
        if (marks.count(characters[d])) positions.push_back(double(d) / double(c));
        ++d;
    }
    return positions;
}

std::vector<std::int64_t> distributePauses(const std::vector<std::int64_t>& spanLengths,
                                           const std::vector<double>& positions) {
    if (spanLengths.empty()) return {};
    std::vector<std::int64_t> counts(spanLengths.size(), 0);
    std::int64_t total = 0;
    for (auto length : spanLengths) total += length;
    if (total <= 0) return counts;
    for (double p : positions) {
        const auto k = std::int64_t(p * double(total));
        std::size_t chosen = spanLengths.size() - 1;
        std::int64_t cumulative = 0;
        for (std::size_t j = 0; j < spanLengths.size(); ++j) {
            cumulative += spanLengths[j];
            if (cumulative > k) {
                chosen = j;
                break;
            }
        }
        ++counts[chosen];
    }
    return counts;
}

void fitPrompt(std::vector<float>& samples, std::int64_t frames) {
    samples.resize(std::size_t(std::max<std::int64_t>(frames, 0) * LuxTtsConstants::hopLength), 0.0f);
}

bool endsWithPause(const TokenIds& span, const IdSet& pauseIds, const IdSet& breakIds) {
    for (auto it = span.rbegin(); it != span.rend(); ++it) {
        const bool isSpace = breakIds.count(*it) && !pauseIds.count(*it);
        if (isSpace) continue;
        return pauseIds.count(*it) > 0;
    }
    return false;
}

SpeechRuns SpeechRuns::measure(const std::vector<float>& samples, std::int64_t sampleRate) {
    SpeechRuns result;
    if (sampleRate < 1 || samples.empty()) return result;
    const std::int64_t count = std::int64_t(samples.size());
    result.windowSize = sampleRate >= 100 ? sampleRate / 100 : 1;
    if (result.windowSize > count) {
        result.windowSize = sampleRate / 100;
        return result;
    }
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    if (!(peak > 0.0f)) return result;
    const std::int64_t window = result.windowSize;
    const auto minRun = std::max<std::int64_t>(std::int64_t(std::ceil(double(sampleRate) * 0.05 / double(window))), 1);
    const float threshold = peak * peak * 3.1622778e-5f;
    const std::int64_t windows = count / window;
    std::int64_t open = -1;
    for (std::int64_t w = 0; w <= windows; ++w) {
        bool speech = false;
        if (w < windows) {
            const float* p = samples.data() + w * window;
            float sum = 0.0f;
            for (std::int64_t i = 0; i < window; ++i) sum += p[i] * p[i];
            speech = sum / float(window) > threshold;
        }
        if (speech) {
            if (open < 0) open = w;
        } else if (open >= 0) {
            if (w - open >= minRun) result.runs.emplace_back(open, w);
            open = -1;
        }
    }
    return result;
}

std::int64_t SpeechRuns::pauseCount(std::int64_t sampleRate) const {
    if (runs.size() < 2) return 0;
    const auto minGap =
        std::max<std::int64_t>(std::int64_t(std::ceil(double(sampleRate) * 0.08 / double(windowSize))), 1);
    std::int64_t pauses = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].first - runs[i - 1].second >= minGap) ++pauses;
    }
    return pauses;
}

void appendCrossfaded(std::vector<float>& output, std::span<const float> piece, std::int64_t maxOverlap) {
    if (output.empty()) {
        output.assign(piece.begin(), piece.end());
        return;
    }
    if (piece.empty()) return;
    const auto n = std::size_t(std::max<std::int64_t>(
        std::min<std::int64_t>({std::int64_t(piece.size()), std::int64_t(output.size()), maxOverlap}), 0));
    const std::size_t base = output.size() - n;
    if (n == 1) {
        output[base] = (output[base] + piece[0]) * 0.5f;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const float t = float(i) / float(n - 1);
            output[base + i] = (1.0f - t) * output[base + i] + t * piece[i];
        }
    }
    output.insert(output.end(), piece.begin() + std::ptrdiff_t(n), piece.end());
}

} // namespace brooksound::LuxTtsContinuation
