#include "Brooksound/Vocabulary/CtcDPAlgorithm.hpp"

#include <algorithm>
#include <cmath>

#include "Brooksound/Vocabulary/ContextBiasingConstants.hpp"

namespace brooksound::CtcDPAlgorithm {

std::vector<ExpandedSymbol> expandWithBlanks(const std::vector<int64_t>& keyword) {
    std::vector<ExpandedSymbol> out{{ExpandedSymbol::Kind::blank, 0}};
    for (int64_t id : keyword) {
        if (id == ContextBiasingConstants::wildcardTokenId) out.push_back({ExpandedSymbol::Kind::wildcard, 0});
        else out.push_back({ExpandedSymbol::Kind::token, id});
        out.push_back({ExpandedSymbol::Kind::blank, 0});
    }
    return out;
}

int64_t scoringTokenCount(const std::vector<int64_t>& keyword) {
    return std::count_if(keyword.begin(), keyword.end(),
                         [](int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; });
}

Tables fillDPTable(const LogProbs& logProbs, const std::vector<int64_t>& keyword, int64_t blankId, int64_t rowBegin,
                   int64_t rowEnd) {
    if (rowEnd < 0) rowEnd = static_cast<int64_t>(logProbs.size());
    const size_t T = size_t(std::max<int64_t>(0, rowEnd - rowBegin));
    const size_t n = keyword.size();
    Tables tables;
    tables.scores.assign(T + 1, std::vector<float>(n + 1, logZero));
    tables.startFrames.assign(T + 1, std::vector<int64_t>(n + 1, 0));
    tables.endFrames.assign(T + 1, std::vector<int64_t>(n + 1, 0));
    for (auto& row : tables.scores) row[0] = 0;
    if (n == 0) return tables;

    const auto symbols = expandWithBlanks(keyword);
    const size_t S = symbols.size();
    std::vector<std::vector<float>> alpha(T + 1, std::vector<float>(S, logZero));
    std::vector<std::vector<int64_t>> start(T + 1, std::vector<int64_t>(S, 0)), end(T + 1, std::vector<int64_t>(S, 0));
    for (size_t t = 0; t <= T; ++t) {
        alpha[t][0] = 0;
        start[t][0] = int64_t(t);
    }
    using Kind = ExpandedSymbol::Kind;
    for (size_t j = 1; j <= T; ++j) {
        const auto& L = logProbs[size_t(rowBegin) + j - 1];
        const int64_t V = static_cast<int64_t>(L.size());
        for (size_t s = 1; s < S; ++s) {
            const ExpandedSymbol& sym = symbols[s];
            float e = 0;
            if (sym.kind == Kind::token) e = (sym.tokenId >= 0 && sym.tokenId < V) ? L[size_t(sym.tokenId)] : logZero;
            else if (sym.kind == Kind::blank) e = (blankId >= 0 && blankId < V) ? L[size_t(blankId)] : 0;
            const float stay = alpha[j - 1][s];
            const float advance = alpha[j - 1][s - 1];
            bool skipAllowed = false;
            if (s >= 2) {
                const ExpandedSymbol& before = symbols[s - 2];
                if (sym.kind == Kind::token)
                    skipAllowed = before.kind != Kind::token || before.tokenId != sym.tokenId;
                else if (sym.kind == Kind::wildcard)
                    skipAllowed = before.kind != Kind::wildcard;
            }
            const float skip = skipAllowed ? alpha[j - 1][s - 2] : logZero;
            enum { Stay, Advance, Skip } choice;
            float chosen;
            if (stay >= advance) {
                choice = skip > stay ? Skip : Stay;
            } else {
                choice = skip > advance ? Skip : Advance;
            }
            chosen = choice == Stay ? stay : choice == Advance ? advance : skip;
            if (chosen <= unreachable) {
                alpha[j][s] = logZero;
                continue;
            }
            alpha[j][s] = e + chosen;
            const size_t from = choice == Stay ? s : choice == Advance ? s - 1 : s - 2;
            if (choice == Advance && s == 1) start[j][s] = int64_t(j - 1);
            else start[j][s] = start[j - 1][from];
            end[j][s] = sym.kind == Kind::blank ? end[j - 1][from] : int64_t(j);
        }
    }
    for (size_t t = 0; t <= T; ++t) {
        for (size_t l = 1; l <= n; ++l) {
            const size_t onSymbol = 2 * l - 1, after = 2 * l;
            const size_t p = alpha[t][onSymbol] >= alpha[t][after] ? onSymbol : after;
            tables.scores[t][l] = alpha[t][p];
            tables.startFrames[t][l] = start[t][p];
            tables.endFrames[t][l] = end[t][p];
        }
    }
    return tables;
}

std::vector<Occurrence> findKeywordOccurrences(const LogProbs& logProbs, const std::vector<int64_t>& keyword,
                                               bool mergeOverlapping, int64_t blankId, float threshold) {
    const size_t n = keyword.size();
    const size_t T = logProbs.size();
    if (n == 0 || T == 0 || T < n) return {};
    const Tables tables = fillDPTable(logProbs, keyword, blankId);
    const float d = float(std::max<int64_t>(1, scoringTokenCount(keyword)));
    auto cur = [&](size_t i) { return tables.scores[i][n] / d; };
    auto occurrenceAt = [&](size_t i) { return Occurrence{cur(i), tables.startFrames[i][n], tables.endFrames[i][n]}; };

    std::vector<Occurrence> found;
    for (size_t i = n; i <= T; ++i) {
        const float c = cur(i);
        const float prev = i > n ? cur(i - 1) : logZero;
        const float next = i < T ? cur(i + 1) : logZero;
        if (prev <= c && next < c && c >= threshold) found.push_back(occurrenceAt(i));
    }
    if (found.empty()) {
        float best = logZero;
        size_t bestRow = 0;
        for (size_t i = n; i <= T; ++i) {
            if (cur(i) > best) {
                best = cur(i);
                bestRow = i;
            }
        }
        if (best >= threshold) {
            // No row above log zero: the scan's start (row 0) stands.
            found.push_back(bestRow == 0 ? Occurrence{best, tables.startFrames[0][n], tables.endFrames[0][n]}
                                         : occurrenceAt(bestRow));
        }
    }
    if (!mergeOverlapping) return found;
    std::stable_sort(found.begin(), found.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.startFrame < b.startFrame; });
    std::vector<Occurrence> merged;
    for (const auto& next : found) {
        if (!merged.empty() && merged.back().endFrame >= next.startFrame) {
            Occurrence& last = merged.back();
            const bool laterWins = next.score > last.score;
            last = {std::max(last.score, next.score), laterWins ? next.startFrame : last.startFrame,
                    std::max(last.endFrame, next.endFrame)};
        } else {
            merged.push_back(next);
        }
    }
    return merged;
}

} // namespace brooksound::CtcDPAlgorithm
