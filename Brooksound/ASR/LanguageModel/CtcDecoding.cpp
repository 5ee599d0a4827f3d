#include "Brooksound/ASR/LanguageModel/CtcDecoding.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string_view>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound {

namespace {

constexpr float kNegInf = CtcBeam::negInf;
constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

const AppLogger& logger() {
    static const AppLogger instance("CtcDecoding");
    return instance;
}

// NaN sorts below everything, so a bad score can never break the ordering the sorts rely on.
inline float orderKey(float v) { return std::isnan(v) ? kNegInf : v; }

// Prefixes live in a tree of nodes (parent, last label): a prefix is one node id, so a beam table keys
// on an integer and extending a prefix never hashes its labels. Within one frame two equal prefixes can
// only meet as a kept beam and the extension of its parent, so extensions are looked up among the kept
// beams alone and any other extension gets a fresh node. Kept beams are made canonical (one node per
// label sequence, however often it was pruned and made again), which keeps that lookup exact.
class PrefixTrie {
public:
    PrefixTrie() { nodes_.push_back({-1, -1, true}); }
    static constexpr int32_t root = 0;

    // Indexes the kept beams' nodes by (parent, label) for this frame's extensions.
    template <class Beams>
    void beginFrame(const Beams& beams) {
        size_t size = 16;
        while (size < beams.size() * 2) size *= 2;
        slots_.assign(size, -1);
        for (const auto& beam : beams)
            if (beam.node != root) slots_[slotOf(nodes_[size_t(beam.node)].parent, nodes_[size_t(beam.node)].token)] = beam.node;
    }
    int32_t child(int32_t parent, int64_t token) {
        const int32_t kept = slots_[slotOf(parent, token)];
        if (kept >= 0) return kept;
        nodes_.push_back({parent, token, false});
        return int32_t(nodes_.size() - 1);
    }
    // The one node of this node's label sequence (its parent must be canonical).
    int32_t canonical(int32_t node) {
        Node& n = nodes_[size_t(node)];
        if (n.canonical) return node;
        const uint64_t key = (uint64_t(uint32_t(n.parent)) << 32) ^ uint64_t(n.token);
        const auto [it, inserted] = registry_.try_emplace(key, node);
        if (inserted) n.canonical = true;
        return it->second;
    }
    int64_t token(int32_t node) const { return nodes_[size_t(node)].token; }
    std::vector<int64_t> labels(int32_t node) const {
        std::vector<int64_t> out;
        for (; node != root; node = nodes_[size_t(node)].parent) out.push_back(nodes_[size_t(node)].token);
        std::reverse(out.begin(), out.end());
        return out;
    }

private:
    struct Node {
        int32_t parent;
        int64_t token;
        bool canonical;
    };
    // The slot holding the kept node (parent, token), or the empty slot where it would go.
    size_t slotOf(int32_t parent, int64_t token) const {
        uint64_t x = (uint64_t(uint32_t(parent)) << 32) ^ uint64_t(token);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        const size_t mask = slots_.size() - 1;
        size_t i = size_t(x) & mask;
        while (slots_[i] >= 0 && !(nodes_[size_t(slots_[i])].parent == parent && nodes_[size_t(slots_[i])].token == token))
            i = (i + 1) & mask;
        return i;
    }

    std::vector<Node> nodes_;
    std::vector<int32_t> slots_;  // node ids of the kept beams (-1: empty)
    std::unordered_map<uint64_t, int32_t> registry_;  // (parent, label) -> canonical node
};

// The pieces of the word being spelled, as a shared list that grows at its end: a beam extended by
// a piece shares everything before it, so no beam copies its whole pending word.
struct PieceNode {
    std::shared_ptr<const PieceNode> before;
    std::string piece;
    size_t bytes = 0;  // of all pieces up to and including this one
};
using Pieces = std::shared_ptr<const PieceNode>;

Pieces appended(const Pieces& before, std::string_view piece) {
    auto node = std::make_shared<PieceNode>();
    node->before = before;
    node->piece = std::string(piece);
    node->bytes = (before ? before->bytes : 0) + piece.size();
    return node;
}

std::string concatenated(const Pieces& pieces) {
    if (!pieces) return {};
    std::string word(pieces->bytes, '\0');
    size_t end = word.size();
    for (const PieceNode* n = pieces.get(); n; n = n->before.get()) {
        end -= n->piece.size();
        word.replace(end, n->piece.size(), n->piece);
    }
    return word;
}

std::vector<std::string> pieceList(const Pieces& pieces) {
    std::vector<std::string> out;
    for (const PieceNode* n = pieces.get(); n; n = n->before.get()) out.push_back(n->piece);
    std::reverse(out.begin(), out.end());
    return out;
}

struct Hyp {
    int32_t node = PrefixTrie::root;
    float pBlank = kNegInf;
    float pNonBlank = kNegInf;
    float lmScore = 0;
    Pieces wordPieces;
    Pieces prevWord;  // the pieces of the last completed word; none at the start of the utterance
    // A piece still to be appended to wordPieces: most new entries are pruned in the same frame, so the
    // list node is made only for the ones kept.
    std::optional<std::string_view> pendingPiece;

    float total() const { return CtcBeam::logSumExp(pBlank, pNonBlank); }
    void settle() {
        if (!pendingPiece) return;
        wordPieces = appended(wordPieces, *pendingPiece);
        pendingPiece.reset();
    }
};

// The beams of one frame, keyed by prefix node, iterated in insertion order so that ties fall the same
// way on every run.
class BeamTable {
public:
    // Sized for the most entries one frame can make, so the slots never fill up within a frame.
    void clear(size_t capacity) {
        entries_.clear();
        size_t size = 64;
        while (size < capacity * 2) size *= 2;
        slots_.assign(size, -1);
    }
    Hyp* find(int32_t node) {
        const int32_t at = slots_[slotOf(node)];
        return at < 0 ? nullptr : &entries_[size_t(at)];
    }
    void insert(Hyp hyp) {
        slots_[slotOf(hyp.node)] = int32_t(entries_.size());
        entries_.push_back(std::move(hyp));
    }
    std::vector<Hyp>& entries() { return entries_; }

private:
    // The slot holding node, or the empty slot where it would go.
    size_t slotOf(int32_t node) const {
        const size_t mask = slots_.size() - 1;
        size_t i = (uint32_t(node) * 0x9E3779B1u) & mask;
        while (slots_[i] >= 0 && entries_[size_t(slots_[i])].node != node) i = (i + 1) & mask;
        return i;
    }

    std::vector<Hyp> entries_;
    std::vector<int32_t> slots_;
};

// Merges into an existing entry's probabilities (its word state stays), or inserts the beam as it is.
void mergeBeam(Hyp beam, BeamTable& table) {
    if (Hyp* entry = table.find(beam.node)) {
        entry->pBlank = CtcBeam::logSumExp(entry->pBlank, beam.pBlank);
        entry->pNonBlank = CtcBeam::logSumExp(entry->pNonBlank, beam.pNonBlank);
    } else {
        table.insert(std::move(beam));
    }
}

struct SearchParams {
    const CtcVocabulary& vocabulary;
    const ARPALanguageModel* languageModel;
    float lmWeight;
    float wordBonus;
    size_t longestWord = 0;  // bytes of the longest word the model knows in any position
};

// The model's score of a completed word. A word longer than any the model knows cannot be in it, so it
// scores as unknown (and, as the previous word, like no previous word) without being spelled out:
// words that never end would otherwise be joined again at every step.
float wordScore(const Pieces& word, const Pieces& previous, const SearchParams& params) {
    const ARPALanguageModel& lm = *params.languageModel;
    std::optional<std::string> prev;
    if (previous && previous->bytes <= params.longestWord) prev = concatenated(previous);
    const std::optional<std::string_view> prevView = prev ? std::optional<std::string_view>(*prev) : std::nullopt;
    if (word->bytes > params.longestWord) {
        // No bigram can hold it either: the previous word's back-off plus the unknown-word score.
        float backoff = 0;
        if (prevView)
            if (auto it = lm.unigrams().find(*prevView); it != lm.unigrams().end()) backoff = it->second.backoff;
        return backoff + ARPALanguageModel::unknownWordLogProb;
    }
    return lm.score(concatenated(word), prevView);
}

// The word state of beam extended by label c; built only when a new entry is made from it.
// `wordEnd` holds the score of completing the beam's pending word, computed once per beam and frame.
Hyp extended(const Hyp& beam, int32_t node, int64_t c, const SearchParams& params, std::optional<float>& wordEnd) {
    Hyp next;
    next.node = node;
    next.lmScore = beam.lmScore;
    if (!params.languageModel) {
        next.wordPieces = beam.wordPieces;
        next.prevWord = beam.prevWord;
        return next;
    }
    const auto found = params.vocabulary.find(c);
    const std::string_view piece = found == params.vocabulary.end() ? std::string_view() : std::string_view(found->second);
    if (piece.starts_with(kWordMark)) {
        if (beam.wordPieces && beam.wordPieces->bytes > 0) {
            if (!wordEnd) wordEnd = params.lmWeight * wordScore(beam.wordPieces, beam.prevWord, params) + params.wordBonus;
            next.lmScore += *wordEnd;
            next.prevWord = beam.wordPieces;
        } else {
            next.prevWord = beam.prevWord;
        }
        const std::string_view rest = piece.substr(kWordMark.size());
        if (!rest.empty()) next.pendingPiece = rest;
    } else {
        next.wordPieces = beam.wordPieces;
        next.pendingPiece = piece;
        next.prevWord = beam.prevWord;
    }
    return next;
}

inline float scoreAt(const std::vector<float>& frame, int64_t id) {
    return id >= 0 && id < int64_t(frame.size()) ? frame[size_t(id)] : kNegInf;
}

struct SearchResult {
    std::vector<Hyp> beams;
    PrefixTrie trie;
};

SearchResult runSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                       const ARPALanguageModel* languageModel, int beamWidth, int64_t blankId, int tokenCutoff,
                       float lmWeight, float wordBonus) {
    SearchResult result;
    if (logProbs.empty() || logProbs.front().empty()) return result;
    const SearchParams params{vocabulary, languageModel, lmWeight, wordBonus,
                              languageModel ? languageModel->longestWordBytes() : 0};
    const int64_t V = int64_t(logProbs.front().size());
    auto& trie = result.trie;

    std::vector<Hyp> beams(1);
    beams[0].pBlank = 0;
    BeamTable next;
    std::vector<std::pair<float, int64_t>> top;
    std::vector<int64_t> candidates;
    std::vector<size_t> ranking;
    std::vector<float> keys;
    const size_t cutoff = size_t(std::max(tokenCutoff, 0));
    const size_t width = size_t(std::max(beamWidth, 0));

    for (const auto& frame : logProbs) {
        const float blankScore = scoreAt(frame, blankId);

        // Candidate labels, best first, equal scores by ascending id; computed once for all beams.
        // One pass keeping the best `cutoff` in order; ids arrive ascending, so a later id only passes an
        // earlier one with a strictly higher score.
        top.clear();
        for (int64_t id = 0; id < V; ++id) {
            if (id == blankId) continue;
            const float key = orderKey(scoreAt(frame, id));
            if (top.size() == cutoff && (cutoff == 0 || !(key > top.back().first))) continue;
            auto at = std::upper_bound(top.begin(), top.end(), key,
                                       [](float k, const std::pair<float, int64_t>& e) { return k > e.first; });
            top.insert(at, {key, id});
            if (top.size() > cutoff) top.pop_back();
        }
        candidates.clear();
        for (const auto& e : top) candidates.push_back(e.second);

        next.clear(beams.size() * (candidates.size() + 2) + 1);
        trie.beginFrame(beams);
        for (const Hyp& beam : beams) {
            const float total = beam.total();
            if (Hyp* entry = next.find(beam.node)) {
                entry->pBlank = CtcBeam::logSumExp(entry->pBlank, total + blankScore);
            } else {
                Hyp copy = beam;
                copy.pBlank = total + blankScore;
                copy.pNonBlank = kNegInf;
                next.insert(std::move(copy));
            }
            const bool hasLast = beam.node != PrefixTrie::root;
            std::optional<float> wordEnd;
            const int64_t last = hasLast ? trie.token(beam.node) : -1;
            for (const int64_t c : candidates) {
                const float s = scoreAt(frame, c);
                const int32_t child = trie.child(beam.node, c);
                // A repeat of the last label collapses into the same prefix; only a path through a blank
                // extends it.
                const bool repeat = hasLast && c == last;
                if (repeat) {
                    Hyp same = beam;
                    same.pBlank = kNegInf;
                    same.pNonBlank = beam.pNonBlank + s;
                    mergeBeam(std::move(same), next);
                }
                const float v = (repeat ? beam.pBlank : total) + s;
                if (Hyp* entry = next.find(child)) {
                    entry->pNonBlank = CtcBeam::logSumExp(entry->pNonBlank, v);
                } else {
                    Hyp grown = extended(beam, child, c, params, wordEnd);
                    grown.pNonBlank = v;
                    next.insert(std::move(grown));
                }
            }
        }

        // Prune: best score first, stable in insertion order.
        auto& entries = next.entries();
        ranking.resize(entries.size());
        std::iota(ranking.begin(), ranking.end(), size_t(0));
        keys.resize(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) keys[i] = orderKey(entries[i].total() + entries[i].lmScore);
        std::stable_sort(ranking.begin(), ranking.end(), [&](size_t a, size_t b) { return keys[a] > keys[b]; });
        ranking.resize(std::min(width, ranking.size()));
        std::vector<Hyp> kept;
        kept.reserve(ranking.size());
        for (size_t i : ranking) {
            kept.push_back(std::move(entries[i]));
            kept.back().node = trie.canonical(kept.back().node);
            kept.back().settle();
        }
        beams = std::move(kept);
    }

    // The word still being spelled at the end is scored as if the utterance ended a word.
    if (languageModel) {
        for (Hyp& beam : beams) {
            if (!beam.wordPieces || beam.wordPieces->bytes == 0) continue;
            beam.lmScore += lmWeight * wordScore(beam.wordPieces, beam.prevWord, params) + wordBonus;
        }
    }
    result.beams = std::move(beams);
    return result;
}

// Copies a [1, T, V] array into frames through its strides; none (with an error line) when it cannot.
std::optional<std::vector<std::vector<float>>> framesOf(const quill::ml::MLMultiArray& array, const char* caller) {
    using quill::ml::MLMultiArrayDataType;
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16) {
        logger().error(std::string(caller) + ": log probabilities must be float32 or float16, got " +
                       quill::ml::dataTypeName(type));
        return std::nullopt;
    }
    if (array.rank() != 3) {
        logger().error(std::string(caller) + ": log probabilities must have shape [1, T, V], got " +
                       quill::ml::shapeToString(array.shape()));
        return std::nullopt;
    }
    const int64_t T = array.shape()[1], V = array.shape()[2];
    if (V <= 0) {
        logger().error(std::string(caller) + ": log probabilities have an empty vocabulary dimension");
        return std::nullopt;
    }
    const int64_t st = array.strides()[1], sv = array.strides()[2];
    std::vector<std::vector<float>> frames(static_cast<size_t>(T), std::vector<float>(static_cast<size_t>(V)));
    for (int64_t t = 0; t < T; ++t) {
        auto& row = frames[size_t(t)];
        if (type == MLMultiArrayDataType::float32) {
            const float* base = array.data<float>() + t * st;
            for (int64_t v = 0; v < V; ++v) row[size_t(v)] = base[v * sv];
        } else {
            const uint16_t* base = array.data<uint16_t>() + t * st;
            for (int64_t v = 0; v < V; ++v) row[size_t(v)] = quill::ml::halfToFloat(base[v * sv]);
        }
    }
    return frames;
}

} // namespace

float CtcBeam::logSumExp(float a, float b) {
    if (a == negInf) return b;
    if (b == negInf) return a;
    const float m = a <= b ? b : a;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

namespace ctclm {

std::vector<CtcBeam> ctcPrefixBeamSearchBeams(const std::vector<std::vector<float>>& logProbs,
                                              const CtcVocabulary& vocabulary, const ARPALanguageModel* languageModel,
                                              int beamWidth, int64_t blankId, int tokenCutoff, float lmWeight,
                                              float wordBonus) {
    auto result = runSearch(logProbs, vocabulary, languageModel, beamWidth, blankId, tokenCutoff, lmWeight, wordBonus);
    std::vector<CtcBeam> out;
    out.reserve(result.beams.size());
    for (auto& h : result.beams)
        out.push_back(CtcBeam{result.trie.labels(h.node), h.pBlank, h.pNonBlank, h.lmScore, pieceList(h.wordPieces),
                              h.prevWord ? std::optional<std::string>(concatenated(h.prevWord)) : std::nullopt});
    return out;
}

} // namespace ctclm

std::string ctcPrefixBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                                const ARPALanguageModel* languageModel, int beamWidth, int64_t blankId,
                                int tokenCutoff, float lmWeight, float wordBonus) {
    const auto result =
        runSearch(logProbs, vocabulary, languageModel, beamWidth, blankId, tokenCutoff, lmWeight, wordBonus);
    if (result.beams.empty()) return {};
    const Hyp* best = &result.beams.front();
    for (const Hyp& h : result.beams)
        if (h.total() + h.lmScore > best->total() + best->lmScore) best = &h;
    return RecognizerUtilities::ctcTokensToText(result.trie.labels(best->node), vocabulary);
}

std::string ctcPrefixBeamSearch(const quill::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                                const ARPALanguageModel* languageModel, int beamWidth, int64_t blankId,
                                int tokenCutoff, float lmWeight, float wordBonus) {
    const auto frames = framesOf(logProbs, "ctcPrefixBeamSearch");
    if (!frames) return {};
    return ctcPrefixBeamSearch(*frames, vocabulary, languageModel, beamWidth, blankId, tokenCutoff, lmWeight,
                               wordBonus);
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            int64_t blankId) {
    int64_t previous = -1;
    std::vector<int64_t> ids;
    for (const auto& frame : logProbs) {
        if (frame.empty()) continue;
        int64_t best = 0;
        for (size_t v = 1; v < frame.size(); ++v)
            if (frame[v] > frame[size_t(best)]) best = int64_t(v);
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return RecognizerUtilities::ctcTokensToText(ids, vocabulary);
}

std::string ctcGreedyDecode(const quill::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, int64_t blankId) {
    const auto frames = framesOf(logProbs, "ctcGreedyDecode");
    if (!frames) return {};
    return ctcGreedyDecode(*frames, vocabulary, blankId);
}

} // namespace brooksound
