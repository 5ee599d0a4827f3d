#include <algorithm>
#include <cstdlib>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/Shared/StringUtils.hpp"

namespace brooksound {

namespace {
const std::string kMark = "\u2581";

bool punct(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }
bool hspace(UChar32 c) { return c == '\t' || c == ' ' || u_charType(c) == U_SPACE_SEPARATOR; }
bool hasMark(const std::string& p) { return p.rfind(kMark, 0) == 0 || (!p.empty() && p[0] == ' '); }
std::string trimH(const std::string& s) {
    auto cs = StringUtils::scalars(s);
    size_t b = 0, e = cs.size();
    while (b < e && hspace(cs[b])) ++b;
    while (e > b && hspace(cs[e - 1])) --e;
    std::string out;
    icu::UnicodeString u;
    for (size_t i = b; i < e; ++i) u.append(cs[i]);
    u.toUTF8String(out);
    return out;
}
std::string withoutAllMarks(std::string s) {
    for (size_t p; (p = s.find(kMark)) != std::string::npos;) s.erase(p, kMark.size());
    return s;
}
bool isJoiner(const std::string& s) { return s == "'" || s == "\u2019" || s == "-"; }
bool emptyOrHasNonPunct(const std::string& piece) {
    auto t = StringUtils::scalars(trimH(piece));
    return t.empty() || std::any_of(t.begin(), t.end(), [](UChar32 c) { return !punct(c); });
}
} // namespace

bool AsrManager::isPunctuationOnlyPiece(const std::string& piece) {
    std::string p = piece.rfind(kMark, 0) == 0 ? piece.substr(kMark.size()) : piece;
    auto cs = StringUtils::scalars(trimH(p));
    return !cs.empty() && std::all_of(cs.begin(), cs.end(), punct);
}

bool AsrManager::isWordStartPiece(const std::vector<std::string>& pieces, size_t i) {
    if (i >= pieces.size() || !hasMark(pieces[i])) return false;
    if (!isPunctuationOnlyPiece(pieces[i])) return true;
    if (!isJoiner(trimH(withoutAllMarks(pieces[i])))) return false;
    return i + 1 < pieces.size() && !hasMark(pieces[i + 1]) && !isPunctuationOnlyPiece(pieces[i + 1]);
}

size_t AsrManager::wordEndIndex(const std::vector<std::string>& pieces, size_t start) {
    size_t j = start + 1;
    while (j < pieces.size()) {
        const auto& p = pieces[j];
        if (hasMark(p)) return j;
        if (emptyOrHasNonPunct(p)) {
            ++j;
            continue;
        }
        if (isJoiner(p) && j + 1 < pieces.size() && !hasMark(pieces[j + 1]) && !isPunctuationOnlyPiece(pieces[j + 1])) {
            j += 2;
            continue;
        }
        return j;
    }
    return j;
}

std::string AsrManager::normalizedWordKey(const std::vector<std::string>& pieces) {
    std::string joined;
    for (const auto& p : pieces) joined += p;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(joined);
    u.findAndReplace(icu::UnicodeString::fromUTF8(kMark), " ");
    u.findAndReplace(icu::UnicodeString::fromUTF8("\u2019"), "'");
    u.toLower();
    std::string lowered;
    u.toUTF8String(lowered);
    auto cs = StringUtils::scalars(lowered);
    size_t b = 0, e = cs.size();
    while (b < e && (hspace(cs[b]) || punct(cs[b]))) ++b;
    while (e > b && (hspace(cs[e - 1]) || punct(cs[e - 1]))) --e;
    icu::UnicodeString r;
    for (size_t i = b; i < e; ++i) r.append(cs[i]);
    std::string out;
    r.toUTF8String(out);
    return out;
}

std::vector<std::pair<std::string, int64_t>> AsrManager::wordsWithStartFrames(const std::vector<std::string>& pieces,
                                                                              const std::vector<int64_t>& frames,
                                                                              size_t limit) {
    std::vector<std::pair<std::string, int64_t>> out;
    size_t n = std::min({pieces.size(), frames.size(), limit});
    for (size_t i = 0; i < n;) {
        if (isWordStartPiece(pieces, i)) {
            size_t end = std::min(wordEndIndex(pieces, i), n);
            out.push_back({normalizedWordKey({pieces.begin() + long(i), pieces.begin() + long(end)}), frames[i]});
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

std::vector<std::string> AsrManager::firstWordPieces(const std::vector<std::string>& pieces) {
    for (size_t i = 0; i < pieces.size(); ++i)
        if (isWordStartPiece(pieces, i)) return {pieces.begin() + long(i), pieces.begin() + long(wordEndIndex(pieces, i))};
    return {};
}

std::optional<size_t> AsrManager::lastWordStartIndex(const std::vector<std::string>& pieces) {
    for (size_t i = pieces.size(); i-- > 0;)
        if (hasMark(pieces[i])) return i >= 1 ? std::optional<size_t>(i) : std::nullopt;
    return std::nullopt;
}

std::vector<AsrManager::TimedToken> AsrManager::pairTokensWithFrames(const std::vector<int>& ids,
                                                                     const std::optional<std::vector<int>>& frames) {
    std::vector<TimedToken> out;
    const bool known = frames && frames->size() == ids.size();
    for (size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], known ? (*frames)[i] : -1});
    return out;
}

namespace {
bool sameToken(const AsrManager::TimedToken& a, const AsrManager::TimedToken& b, int64_t tolerance) {
    return a.id == b.id && (a.timestamp < 0 || b.timestamp < 0 || std::llabs(a.timestamp - b.timestamp) <= tolerance);
}
} // namespace

std::optional<std::pair<size_t, size_t>> AsrManager::findSuffixPrefixOverlap(const std::vector<TimedToken>& prev,
                                                                              const std::vector<TimedToken>& cur,
                                                                              size_t maximum, int64_t tolerance) {
    size_t top = std::min({prev.size(), cur.size(), maximum});
    for (size_t L = top; L >= 2; --L) {
        bool ok = true;
        for (size_t i = 0; i < L && ok; ++i) ok = sameToken(prev[prev.size() - L + i], cur[i], tolerance);
        if (ok) return std::pair<size_t, size_t>{prev.size() - L, L};
    }
    return std::nullopt;
}

std::optional<std::tuple<size_t, size_t, size_t>> AsrManager::findDuplicateSequence(
    const std::vector<TimedToken>& prev, const std::vector<TimedToken>& cur, size_t maximumLength, int boundarySearch,
    int64_t tolerance) {
    if (prev.size() < 2 || cur.size() < 2) return std::nullopt;
    const size_t M = std::min(prev.size(), maximumLength);
    const size_t B = size_t(std::max(boundarySearch, 0));
    for (size_t L = std::min(cur.size(), M); L >= 2; --L) {
        for (size_t j = prev.size() > M ? prev.size() - M : 0; j + L <= prev.size(); ++j) {
            for (size_t k = 0; k < std::min(cur.size() - L + 1, B); ++k) {
                bool ok = true;
                for (size_t t = 0; t < L && ok; ++t) ok = sameToken(prev[j + t], cur[k + t], tolerance);
                if (ok) return std::tuple<size_t, size_t, size_t>{j, k, L};
            }
        }
    }
    return std::nullopt;
}

std::pair<size_t, size_t> AsrManager::reconcileWindowSeam(
    const std::vector<int>& prevIds, const std::vector<int64_t>& prevFrames, size_t a, const std::vector<int>& curIds,
    const std::vector<int64_t>& f, const std::vector<std::string>& curPieces, const std::vector<std::string>& prevPieces,
    const std::vector<std::string>& supPieces, const std::vector<int64_t>& supFrames, int64_t margin, int64_t tol) {
    const size_t P = prevIds.size(), n = curIds.size();
    if (!(a >= 1 && a < P) || prevFrames.size() != P || prevPieces.size() != P || f.size() != n ||
        curPieces.size() != n || n < 1)
        return {0, 0};
    const int64_t anchor = prevFrames[a], last = prevFrames.back();
    const bool S = *std::max_element(f.begin(), f.end()) <= last + margin;
    size_t L = 0;
    while (L < n) {
        const auto& p = curPieces[L];
        if (hasMark(p)) break;
        if (emptyOrHasNonPunct(p)) {
            ++L;
        } else if (isJoiner(p) && L + 1 < n && !hasMark(curPieces[L + 1]) && !isPunctuationOnlyPiece(curPieces[L + 1])) {
            L += 2;
        } else {
            break;
        }
    }
    const size_t L1 = L;
    auto E = wordsWithStartFrames(prevPieces, prevFrames, a);
    while (L < n) {
        if (isPunctuationOnlyPiece(curPieces[L]) && !isWordStartPiece(curPieces, L) && f[L] <= anchor) {
            ++L;
            continue;
        }
        if (!isWordStartPiece(curPieces, L)) break;
        size_t e = wordEndIndex(curPieces, L);
        std::string key = normalizedWordKey({curPieces.begin() + long(L), curPieces.begin() + long(e)});
        if (f[L] > anchor + margin || key.empty() || E.empty()) break;
        bool seen = std::any_of(E.begin(), E.end(), [&](const auto& w) { return w.first == key && std::llabs(w.second - f[L]) <= tol; });
        if (!seen) break;
        L = e;
    }
    const std::string kPrev = normalizedWordKey({prevPieces.begin() + long(a), prevPieces.end()});
    const std::string kCur = normalizedWordKey(firstWordPieces({curPieces.begin() + long(L), curPieces.end()}));
    std::optional<size_t> t;
    for (size_t i = L; i < n; ++i)
        if (isWordStartPiece(curPieces, i)) {
            t = i;
            break;
        }
    const bool R = !S && t && f[*t] <= last + margin;
    size_t keptPrev = P;
    size_t dropped = 0;
    if (S || !t || kPrev.empty() || kCur.empty() || kPrev == kCur) {
        keptPrev = P;
    } else if (R && kCur.rfind(kPrev, 0) == 0) {
        keptPrev = a;
    } else if (L1 > 0 && f[0] >= anchor) {
        keptPrev = P;
    } else if (R) {
        keptPrev = a;
    }
    dropped = P - keptPrev;
    const int64_t lastKept = keptPrev > 0 ? prevFrames[keptPrev - 1] : -1;
    bool suppressedEvidence = false;
    if (supPieces.size() == supFrames.size()) {
        for (const auto& w : wordsWithStartFrames(supPieces, supFrames, supPieces.size()))
            if (w.first == kPrev && std::llabs(w.second - anchor) <= tol) suppressedEvidence = true;
    }
    if (!suppressedEvidence && dropped == 0 && t && kCur == kPrev) {
        if (std::llabs(f[*t] - anchor) <= tol) {
            L = wordEndIndex(curPieces, *t);
            if (isPunctuationOnlyPiece(prevPieces.back()))
                while (L < n && isPunctuationOnlyPiece(curPieces[L]) && !isWordStartPiece(curPieces, L)) ++L;
        }
    }
    while (L < n) {
        if (isPunctuationOnlyPiece(curPieces[L]) && !isWordStartPiece(curPieces, L) && f[L] <= anchor) {
            ++L;
            continue;
        }
        if (f[L] > lastKept + margin) break;
        size_t e = isWordStartPiece(curPieces, L) ? wordEndIndex(curPieces, L) : L + 1;
        if (keptPrev == 0) break;
        bool allKept = true;
        for (size_t x = L; x < e && allKept; ++x) {
            bool found = false;
            for (size_t k = 0; k < keptPrev && !found; ++k)
                found = prevIds[k] == curIds[x] && std::llabs(prevFrames[k] - f[x]) <= tol;
            allKept = found;
        }
        if (!allKept) break;
        L = e;
    }
    return {dropped, L};
}

asio::awaitable<SlidingWindowSeamResult> AsrManager::transcribeSlidingWindow(
    std::vector<float> samples, TdtDecoderState& state, std::vector<int> previousTokens,
    std::optional<std::vector<int>> previousFrames, int globalFrameOffset, bool isLastChunk,
    std::optional<Language> language) {
    auto input = std::make_shared<std::vector<float>>(std::move(samples));
    auto tokens = std::make_shared<const std::vector<int>>(std::move(previousTokens));
    auto frames = std::make_shared<const std::optional<std::vector<int>>>(std::move(previousFrames));
    auto work = [this, input, &state, tokens, frames, globalFrameOffset, isLastChunk, language] {
        return slidingWindowOnActor(std::move(*input), state, *tokens, *frames, globalFrameOffset, isLastChunk,
                                    language);
    };
    co_return co_await isolated(work);
}

SlidingWindowSeamResult AsrManager::slidingWindowOnActor(std::vector<float> samples, TdtDecoderState& state,
                                                         const std::vector<int>& previousTokens,
                                                         const std::optional<std::vector<int>>& previousFrames,
                                                         int globalFrameOffset, bool isLastChunk,
                                                         std::optional<Language> language) {
    auto [window, valid] = padToEncoderFrames(std::move(samples), previousTokens.empty());
    window.resize(std::max<size_t>(window.size(), 240000), 0.0f);
    auto pieceOf = [&](int id) {
        auto it = vocabulary_.find(id);
        return it == vocabulary_.end() ? std::string() : it->second;
    };
    bool restarted = false;
    std::optional<size_t> anchorIndex;
    int tokenFloor = 0;
    if (!previousTokens.empty() && previousFrames) {
        int64_t anchorFrame = 0;
        if (previousFrames->size() == previousTokens.size()) {
            std::vector<std::string> pieces;
            for (int id : previousTokens) pieces.push_back(pieceOf(id));
            anchorIndex = lastWordStartIndex(pieces);
            anchorFrame = anchorIndex ? (*previousFrames)[*anchorIndex]
                                      : *std::max_element(previousFrames->begin(), previousFrames->end());
        } else if (!previousFrames->empty()) {
            anchorFrame = *std::max_element(previousFrames->begin(), previousFrames->end());
        }
        tokenFloor = int(std::max<int64_t>(anchorFrame - globalFrameOffset - 5, 0));
        state = TdtDecoderState::makeOrFail(decoderLayerCount());
        restarted = true;
    }
    WindowRequest request;
    request.samples = std::move(window);
    request.validLength = valid;
    request.isLastChunk = isLastChunk;
    request.language = language;
    if (restarted) {
        request.tokenFloor = tokenFloor;
        request.startFrame = 0;
    }
    auto pass = transcribeWindow(request, state);
    const auto& h = pass.hypothesis;

    std::vector<int> tokens = h.ySequence, frames = h.timestamps;
    std::vector<float> confidences = h.tokenConfidences;
    size_t droppedPrevious = 0;
    std::vector<int> previous = previousTokens;
    std::optional<std::vector<int>> previousF = previousFrames;
    auto dropFront = [&](size_t c) {
        c = std::min(c, tokens.size());
        tokens.erase(tokens.begin(), tokens.begin() + long(c));
        frames.erase(frames.begin(), frames.begin() + long(std::min(c, frames.size())));
        confidences.erase(confidences.begin(), confidences.begin() + long(std::min(c, confidences.size())));
    };
    if (restarted && anchorIndex) {
        std::vector<int64_t> pf(previousFrames->begin(), previousFrames->end()), cf, sf;
        for (int x : frames) cf.push_back(int64_t(x) + globalFrameOffset);
        for (int x : h.suppressedTimestamps) sf.push_back(int64_t(x) + globalFrameOffset);
        std::vector<std::string> cp, pp, sp;
        for (int id : tokens) cp.push_back(pieceOf(id));
        for (int id : previousTokens) pp.push_back(pieceOf(id));
        for (int id : h.suppressedTokens) sp.push_back(pieceOf(id));
        auto [p, c] = reconcileWindowSeam(previousTokens, pf, *anchorIndex, tokens, cf, cp, pp, sp, sf);
        dropFront(c);
        if (p > 0 || c > 0)
            logger_.debug("Window seam: dropped " + std::to_string(p) + " trailing previous token(s), " +
                          std::to_string(c) + " leading current token(s)");
        droppedPrevious = p;
        previous.assign(previousTokens.begin(), previousTokens.begin() + long(*anchorIndex));
        previousF = std::vector<int>(previousFrames->begin(), previousFrames->begin() + long(*anchorIndex));
    }
    if (!previous.empty() && !tokens.empty()) {
        const int64_t T = restarted ? 10 : 25;
        std::optional<std::vector<int>> currentAbs;
        if (previousF) {
            currentAbs = std::vector<int>();
            for (int x : frames) currentAbs->push_back(x + globalFrameOffset);
        }
        size_t removed = 0;
        if (previous.back() == tokens.front() && punctuationTokenIds_.count(tokens.front())) removed = 1;
        std::vector<int> cur(tokens.begin() + long(removed), tokens.end());
        std::optional<std::vector<int>> curF;
        if (currentAbs) curF = std::vector<int>(currentAbs->begin() + long(removed), currentAbs->end());
        auto pt = pairTokensWithFrames(previous, previousF);
        auto ct = pairTokensWithFrames(cur, curF);
        if (auto o = findSuffixPrefixOverlap(pt, ct, 12, T)) {
            logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(o->second));
            removed += o->second;
        } else if (auto d = findDuplicateSequence(pt, ct, 15, config_.tdtConfig.boundarySearchFrames, T)) {
            auto [j, k, L] = *d;
            logger_.debug("Found duplicate sequence length=" + std::to_string(L) + " at currStart=" + std::to_string(k) +
                          " (boundarySearch=" + std::to_string(config_.tdtConfig.boundarySearchFrames) + ")");
            removed += k + L;
        }
        dropFront(removed);
    }
    return {tokens, frames, confidences, pass.encoderLength, int(droppedPrevious)};
}

} // namespace brooksound
