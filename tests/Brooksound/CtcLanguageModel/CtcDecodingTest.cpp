#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "Brooksound/ASR/LanguageModel/CtcDecoding.hpp"
#include "../Models/FakeHub.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace {

using namespace brooksound;
using Frames = std::vector<std::vector<float>>;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
const std::string kMark = "\xE2\x96\x81";

// Log-softmax rows of random logits: a proper CTC score table.
Frames randomTable(std::mt19937& rng, int T, int V, float spread = 3.0f) {
    std::normal_distribution<float> logit(0.0f, spread);
    Frames frames(static_cast<size_t>(T), std::vector<float>(static_cast<size_t>(V)));
    for (auto& f : frames) {
        double sum = 0;
        for (auto& v : f) {
            v = logit(rng);
            sum += std::exp(double(v));
        }
        const float logSum = float(std::log(sum));
        for (auto& v : f) v -= logSum;
    }
    return frames;
}

// A frame whose best token is `id` by a wide margin.
std::vector<float> peaked(int V, int id) {
    std::vector<float> f(size_t(V), std::log(0.01f));
    f[size_t(id)] = std::log(0.9f);
    return f;
}

// ---- Brute force: the most probable collapsed label sequence over all alignments.

std::pair<std::vector<int64_t>, double> bestLabelSequence(const Frames& frames, int64_t blank) {
    const int T = int(frames.size()), V = int(frames[0].size());
    std::map<std::vector<int64_t>, double> prob;
    std::vector<int> path(size_t(T), 0);
    for (;;) {
        double logp = 0;
        std::vector<int64_t> labels;
        int64_t prev = -1;
        for (int t = 0; t < T; ++t) {
            logp += frames[size_t(t)][size_t(path[size_t(t)])];
            if (path[size_t(t)] != blank && path[size_t(t)] != prev) labels.push_back(path[size_t(t)]);
            prev = path[size_t(t)];
        }
        prob[labels] += std::exp(logp);
        int k = 0;
        while (k < T && ++path[size_t(k)] == V) path[size_t(k++)] = 0;
        if (k == T) break;
    }
    auto best = prob.begin();
    for (auto it = prob.begin(); it != prob.end(); ++it)
        if (it->second > best->second) best = it;
    return {best->first, std::log(best->second)};
}

TEST(CtcPrefixBeamSearchTest, WithoutPruningFindsTheMostProbableLabelSequence) {
    std::mt19937 rng(45);
    const CtcVocabulary vocab{{0, "_"}, {1, "a"}, {2, "b"}, {3, "c"}};
    int checked = 0;
    for (int round = 0; round < 300; ++round) {
        const int T = 1 + round % 5, V = 2 + (round / 5) % 3;
        const Frames frames = randomTable(rng, T, V, 1.5f);
        const auto [labels, logp] = bestLabelSequence(frames, 0);
        const auto beams = ctclm::ctcPrefixBeamSearchBeams(frames, vocab, nullptr, 10000, 0, V, 0.7f, 2.0f);
        const auto text = ctcPrefixBeamSearch(frames, vocab, nullptr, 10000, 0, V, 0.7f, 2.0f);
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(text, RecognizerUtilities::ctcTokensToText(labels, vocab));
        const auto it = std::find_if(beams.begin(), beams.end(), [&](const CtcBeam& b) { return b.prefix == labels; });
        ASSERT_NE(it, beams.end());
        EXPECT_NEAR(it->totalLogProb(), logp, 1e-5);
        for (const auto& b : beams) {
            // No model: the word state never changes, whatever the weight and bonus.
            EXPECT_EQ(b.lmScore, 0.0f);
            EXPECT_LE(b.totalLogProb(), it->totalLogProb());
        }
        ++checked;
    }
    EXPECT_EQ(checked, 300);
}

// ---- A direct transcription of the search as written, for comparison with the real one.

struct RefBeam {
    std::vector<int64_t> prefix;
    float pBlank, pNonBlank, lmScore;
    std::vector<std::string> pieces;
    std::optional<std::string> prev;
    float total() const { return CtcBeam::logSumExp(pBlank, pNonBlank); }
};

struct RefTable {
    std::vector<RefBeam> beams;
    RefBeam* find(const std::vector<int64_t>& p) {
        for (auto& b : beams)
            if (b.prefix == p) return &b;
        return nullptr;
    }
    void merge(const RefBeam& beam) {
        if (RefBeam* e = find(beam.prefix)) {
            e->pBlank = CtcBeam::logSumExp(e->pBlank, beam.pBlank);
            e->pNonBlank = CtcBeam::logSumExp(e->pNonBlank, beam.pNonBlank);
        } else {
            beams.push_back(beam);
        }
    }
};

std::string join(const std::vector<std::string>& pieces) {
    std::string s;
    for (const auto& p : pieces) s += p;
    return s;
}

std::vector<RefBeam> referenceSearch(const Frames& frames, const CtcVocabulary& vocab, const ARPALanguageModel* lm,
                                     int beamWidth, int64_t blank, int cutoff, float alpha, float beta) {
    if (frames.empty() || frames[0].empty()) return {};
    const int64_t V = int64_t(frames[0].size());
    std::vector<RefBeam> beams{RefBeam{{}, 0.0f, kNegInf, 0.0f, {}, std::nullopt}};
    for (const auto& frame : frames) {
        const auto at = [&](int64_t id) { return id >= 0 && id < int64_t(frame.size()) ? frame[size_t(id)] : kNegInf; };
        const float blankScore = at(blank);
        std::vector<int64_t> cands;
        for (int64_t id = 0; id < V; ++id)
            if (id != blank) cands.push_back(id);
        std::stable_sort(cands.begin(), cands.end(), [&](int64_t a, int64_t b) { return at(a) > at(b); });
        if (int(cands.size()) > cutoff) cands.resize(size_t(cutoff));
        RefTable next;
        for (const auto& beam : beams) {
            const float total = beam.total();
            if (RefBeam* e = next.find(beam.prefix)) e->pBlank = CtcBeam::logSumExp(e->pBlank, total + blankScore);
            else {
                RefBeam copy = beam;
                copy.pBlank = total + blankScore;
                copy.pNonBlank = kNegInf;
                next.beams.push_back(copy);
            }
            for (int64_t c : cands) {
                const float s = at(c);
                std::vector<std::string> pieces = beam.pieces;
                std::optional<std::string> prev = beam.prev;
                float delta = 0;
                if (lm) {
                    const std::string piece = vocab.contains(c) ? vocab.at(c) : std::string();
                    if (piece.rfind(kMark, 0) == 0) {
                        const std::string word = join(beam.pieces);
                        if (!word.empty()) {
                            delta = alpha * lm->score(word, beam.prev) + beta;
                            prev = word;
                        }
                        pieces.clear();
                        if (piece.size() > kMark.size()) pieces.push_back(piece.substr(kMark.size()));
                    } else {
                        pieces.push_back(piece);
                    }
                }
                std::vector<int64_t> grown = beam.prefix;
                grown.push_back(c);
                if (!beam.prefix.empty() && c == beam.prefix.back()) {
                    next.merge(RefBeam{beam.prefix, kNegInf, beam.pNonBlank + s, beam.lmScore, beam.pieces, beam.prev});
                    next.merge(RefBeam{grown, kNegInf, beam.pBlank + s, beam.lmScore + delta, pieces, prev});
                } else if (RefBeam* e = next.find(grown)) {
                    e->pNonBlank = CtcBeam::logSumExp(e->pNonBlank, total + s);
                } else {
                    next.beams.push_back(RefBeam{grown, kNegInf, total + s, beam.lmScore + delta, pieces, prev});
                }
            }
        }
        std::stable_sort(next.beams.begin(), next.beams.end(),
                         [](const RefBeam& a, const RefBeam& b) { return a.total() + a.lmScore > b.total() + b.lmScore; });
        if (int(next.beams.size()) > beamWidth) next.beams.resize(size_t(beamWidth));
        beams = next.beams;
    }
    for (auto& b : beams) {
        const std::string word = join(b.pieces);
        if (lm && !word.empty()) b.lmScore += alpha * lm->score(word, b.prev) + beta;
    }
    return beams;
}

TEST(CtcPrefixBeamSearchTest, WithWordModelMatchesTheAlgorithmAsWritten) {
    // Pieces that spell a handful of words; the model knows some of them and some pairs.
    const CtcVocabulary vocab{{0, "<blank>"}, {1, kMark + "ca"}, {2, "t"}, {3, kMark + "do"}, {4, "g"},
                              {5, kMark}, {6, "s"}, {8, kMark + "a"}};  // 7 has no piece
    ARPALanguageModel::WordMap<ARPALanguageModel::Entry> uni;
    ARPALanguageModel::WordMap<ARPALanguageModel::WordMap<ARPALanguageModel::Entry>> bi;
    uni["cat"] = {-1.2f, -0.4f};
    uni["dog"] = {-1.5f, -0.3f};
    uni["a"] = {-0.8f, -0.9f};
    uni["cats"] = {-2.5f, 0.0f};
    bi["a"]["cat"] = {-0.2f, 0.0f};
    bi["cat"]["dog"] = {-0.6f, 0.0f};
    const ARPALanguageModel lm(uni, bi);
    std::mt19937 rng(4545);
    for (int round = 0; round < 120; ++round) {
        const int T = 3 + round % 12;
        const int beamWidth = 1 + round % 6, cutoff = 1 + (round / 3) % 5;
        const float alpha = 0.3f + 0.1f * float(round % 7), beta = float(round % 3) - 1.0f;
        const Frames frames = randomTable(rng, T, 9, 2.0f);
        SCOPED_TRACE("round " + std::to_string(round));
        const auto expected = referenceSearch(frames, vocab, &lm, beamWidth, 0, cutoff, alpha, beta);
        const auto beams = ctclm::ctcPrefixBeamSearchBeams(frames, vocab, &lm, beamWidth, 0, cutoff, alpha, beta);
        ASSERT_EQ(beams.size(), expected.size());
        for (size_t i = 0; i < beams.size(); ++i) {
            EXPECT_EQ(beams[i].prefix, expected[i].prefix);
            EXPECT_FLOAT_EQ(beams[i].pBlank, expected[i].pBlank);
            EXPECT_FLOAT_EQ(beams[i].pNonBlank, expected[i].pNonBlank);
            EXPECT_FLOAT_EQ(beams[i].lmScore, expected[i].lmScore);
            EXPECT_EQ(beams[i].wordPieces, expected[i].pieces);
            EXPECT_EQ(beams[i].prevWord, expected[i].prev);
        }
        size_t best = 0;
        for (size_t i = 1; i < expected.size(); ++i)
            if (expected[i].total() + expected[i].lmScore > expected[best].total() + expected[best].lmScore) best = i;
        EXPECT_EQ(ctcPrefixBeamSearch(frames, vocab, &lm, beamWidth, 0, cutoff, alpha, beta),
                  RecognizerUtilities::ctcTokensToText(expected[best].prefix, vocab));
    }
}

TEST(CtcPrefixBeamSearchTest, DegenerateInputsGiveEmptyText) {
    const CtcVocabulary vocab{{1, "a"}, {2, "b"}};
    const Frames two{peaked(3, 1), peaked(3, 2)};
    struct Case {
        const char* name;
        Frames frames;
        int beamWidth, cutoff;
    };
    const Case cases[] = {
        {"no frames", {}, 8, 8},
        {"first frame empty", {{}, {0.0f, -1.0f}}, 8, 8},
        {"beam width 0", two, 0, 8},
        {"cutoff 0", two, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ctcPrefixBeamSearch(c.frames, vocab, nullptr, c.beamWidth, 0, c.cutoff, 1, 0), "");
        ARPALanguageModel lm;
        EXPECT_EQ(ctcPrefixBeamSearch(c.frames, vocab, &lm, c.beamWidth, 0, c.cutoff, 1, 0), "");
    }
    // Sanity: the same frames with room to search do give text.
    EXPECT_EQ(ctcPrefixBeamSearch(two, vocab, nullptr, 8, 0, 8, 1, 0), "ab");
}

TEST(CtcPrefixBeamSearchTest, RepeatsCollapseUnlessABlankSeparatesThem) {
    const CtcVocabulary vocab{{0, "-"}, {1, "a"}, {2, "b"}};
    struct Case {
        std::vector<int> best;
        const char* expected;
    };
    const Case cases[] = {{{1, 1}, "a"}, {{1, 0, 1}, "aa"}, {{1, 1, 2, 2, 0, 2}, "abb"}, {{0, 0}, ""}};
    for (const auto& c : cases) {
        Frames frames;
        for (int id : c.best) frames.push_back(peaked(3, id));
        EXPECT_EQ(ctcPrefixBeamSearch(frames, vocab, nullptr, 8, 0, 3, 1, 0), c.expected) << c.expected;
        EXPECT_EQ(ctcGreedyDecode(frames, vocab, 0), c.expected) << c.expected;
    }
}

TEST(CtcPrefixBeamSearchTest, BlankOutsideTheRangeMakesEveryTokenACandidate) {
    const CtcVocabulary vocab{{0, "z"}, {1, "a"}};
    const Frames frames{peaked(2, 0), peaked(2, 1)};
    for (int64_t blank : {int64_t(-1), int64_t(2), int64_t(99)}) {
        EXPECT_EQ(ctcPrefixBeamSearch(frames, vocab, nullptr, 8, blank, 8, 1, 0), "za") << blank;
        // Blank steps carry minus infinity: no beam ends in blank.
        for (const auto& b : ctclm::ctcPrefixBeamSearchBeams(frames, vocab, nullptr, 8, blank, 8, 1, 0))
            EXPECT_EQ(b.pBlank, kNegInf);
    }
}

TEST(CtcPrefixBeamSearchTest, WordStateCases) {
    ARPALanguageModel::WordMap<ARPALanguageModel::Entry> uni;
    ARPALanguageModel::WordMap<ARPALanguageModel::WordMap<ARPALanguageModel::Entry>> bi;
    uni["hi"] = {-1.0f, -0.5f};
    uni["yo"] = {-2.0f, 0.0f};
    bi["hi"]["yo"] = {-0.25f, 0.0f};
    const ARPALanguageModel lm(uni, bi);
    const ARPALanguageModel emptyModel;
    const CtcVocabulary vocab{{0, "<b>"}, {1, kMark + "hi"}, {2, kMark + "yo"}, {3, kMark}, {4, "!"}};
    const float alpha = 0.5f, beta = 1.5f;
    struct Case {
        const char* name;
        std::vector<int> best;
        const ARPALanguageModel* model;
        std::vector<std::string> pieces;
        std::optional<std::string> prev;
        float lmScore;
        const char* text;
    };
    const Case cases[] = {
        // One word: nothing pending when it starts; scored only at the end, with no previous word.
        {"one word", {1}, &lm, {"hi"}, std::nullopt, alpha * -1.0f + beta, "hi"},
        // The first word is scored when the second starts; the second at the end, after the first.
        {"two words", {1, 2}, &lm, {"yo"}, "hi", (alpha * -1.0f + beta) + (alpha * -0.25f + beta), "hi yo"},
        // A lone mark ends the word and leaves nothing pending.
        {"lone mark", {1, 3}, &lm, {}, "hi", alpha * -1.0f + beta, "hi"},
        // An id without a piece adds an empty piece and no text.
        {"unknown id", {1, 7}, &lm, {"hi", ""}, std::nullopt, alpha * -1.0f + beta, "hi"},
        {"piece without mark", {1, 4}, &lm, {"hi", "!"}, std::nullopt, alpha * -23.026f + beta, "hi!"},
        // A given but empty model still scores every word as unknown.
        {"empty model", {1}, &emptyModel, {"hi"}, std::nullopt, alpha * -23.026f + beta, "hi"},
        {"empty model two words", {1, 2}, &emptyModel, {"yo"}, "hi", 2 * (alpha * -23.026f + beta), "hi yo"},
        // No model: the word state never moves.
        {"no model", {1, 2}, nullptr, {}, std::nullopt, 0.0f, "hi yo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frames frames;
        for (int id : c.best) frames.push_back(peaked(8, id));
        const auto beams = ctclm::ctcPrefixBeamSearchBeams(frames, vocab, c.model, 64, 0, 8, alpha, beta);
        std::vector<int64_t> path(c.best.begin(), c.best.end());
        const auto it = std::find_if(beams.begin(), beams.end(), [&](const CtcBeam& b) { return b.prefix == path; });
        ASSERT_NE(it, beams.end());
        EXPECT_EQ(it->wordPieces, c.pieces);
        EXPECT_EQ(it->prevWord, c.prev);
        EXPECT_FLOAT_EQ(it->lmScore, c.lmScore);
        EXPECT_EQ(RecognizerUtilities::ctcTokensToText(it->prefix, vocab), c.text);
    }
}

TEST(CtcPrefixBeamSearchTest, WordModelChangesTheChosenText) {
    // The acoustics slightly favour "hi ho"; the model strongly favours "hi yo".
    ARPALanguageModel::WordMap<ARPALanguageModel::Entry> uni;
    ARPALanguageModel::WordMap<ARPALanguageModel::WordMap<ARPALanguageModel::Entry>> bi;
    uni["hi"] = {-1.0f, 0.0f};
    uni["yo"] = {-1.0f, 0.0f};
    uni["ho"] = {-9.0f, 0.0f};
    const ARPALanguageModel lm(uni, bi);
    const CtcVocabulary vocab{{0, "-"}, {1, kMark + "hi"}, {2, kMark + "yo"}, {3, kMark + "ho"}};
    Frames frames{peaked(4, 1), {std::log(0.05f), std::log(0.05f), std::log(0.4f), std::log(0.5f)}};
    EXPECT_EQ(ctcPrefixBeamSearch(frames, vocab, nullptr, 8, 0, 4, 1.0f, 0.0f), "hi ho");
    EXPECT_EQ(ctcPrefixBeamSearch(frames, vocab, &lm, 8, 0, 4, 1.0f, 0.0f), "hi yo");
    EXPECT_EQ(ctcGreedyDecode(frames, vocab, 0), "hi ho");
}

TEST(CtcPrefixBeamSearchTest, TiesFallTheSameWayEveryTime) {
    const CtcVocabulary vocab{{0, "-"}, {1, "a"}, {2, "b"}, {3, "c"}};
    // Tokens 1..3 score the same: a cutoff of 1 keeps the lowest id.
    const Frames tie{{std::log(0.1f), std::log(0.3f), std::log(0.3f), std::log(0.3f)}};
    EXPECT_EQ(ctcPrefixBeamSearch(tie, vocab, nullptr, 8, 0, 1, 1, 0), "a");
    // Equal final scores: the beam made first (lowest id) wins, on every run.
    const Frames even{{kNegInf, std::log(0.5f), std::log(0.5f), kNegInf}};
    for (int run = 0; run < 20; ++run) EXPECT_EQ(ctcPrefixBeamSearch(even, vocab, nullptr, 8, 0, 3, 1, 0), "a");
    // Pruning to one beam between equal scores also keeps the first made.
    EXPECT_EQ(ctcPrefixBeamSearch(even, vocab, nullptr, 1, 0, 3, 1, 0), "a");
}

TEST(CtcPrefixBeamSearchTest, ShortFramesCountMissingScoresAsMinusInfinity) {
    const CtcVocabulary vocab{{0, "-"}, {1, "a"}, {2, "b"}};
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        Frames frames = randomTable(rng, 6, 3);
        Frames padded = frames;
        frames[3].resize(1);  // only the blank's score
        frames[5].resize(2);
        padded[3] = {frames[3][0], kNegInf, kNegInf};
        padded[5] = {frames[5][0], frames[5][1], kNegInf};
        EXPECT_EQ(ctcPrefixBeamSearch(frames, vocab, nullptr, 4, 0, 2, 1, 0),
                  ctcPrefixBeamSearch(padded, vocab, nullptr, 4, 0, 2, 1, 0));
        const auto a = ctclm::ctcPrefixBeamSearchBeams(frames, vocab, nullptr, 4, 0, 2, 1, 0);
        const auto b = ctclm::ctcPrefixBeamSearchBeams(padded, vocab, nullptr, 4, 0, 2, 1, 0);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].prefix, b[i].prefix);
            EXPECT_EQ(a[i].totalLogProb(), b[i].totalLogProb());
        }
    }
}

TEST(CtcGreedyDecodeTest, CollapsesRepeatsDropsBlanksAndSkipsEmptyFrames) {
    const CtcVocabulary vocab{{5, kMark + "x"}, {7, "y"}};
    Frames frames;
    for (int id : {0, 5, 5, 0, 5, 7}) frames.push_back(peaked(8, id));
    EXPECT_EQ(ctcGreedyDecode(frames, vocab, 0), "x xy");
    frames.insert(frames.begin() + 2, std::vector<float>{});  // an empty frame changes nothing
    EXPECT_EQ(ctcGreedyDecode(frames, vocab, 0), "x xy");
    EXPECT_EQ(ctcGreedyDecode(Frames{}, vocab, 0), "");
    // Equal maxima: the first index wins.
    EXPECT_EQ(ctcGreedyDecode(Frames{{-1.0f, -2.0f, -2.0f, -2.0f, -2.0f, -0.5f, -3.0f, -0.5f}}, vocab, 0), "x");
}

TEST(CtcTokensToTextTest, JoinsPiecesAndTrimsBlanks) {
    const CtcVocabulary vocab{{1, kMark + "hel"}, {2, "lo"}, {3, kMark + "world"}, {4, "\t"}, {5, "a\nb"}};
    EXPECT_EQ(RecognizerUtilities::ctcTokensToText({1, 2, 3}, vocab), "hello world");
    EXPECT_EQ(RecognizerUtilities::ctcTokensToText({1, 99, 2}, vocab), "hello");
    EXPECT_EQ(RecognizerUtilities::ctcTokensToText({4, 1, 4}, vocab), "hel");
    EXPECT_EQ(RecognizerUtilities::ctcTokensToText({5, 3}, vocab), "a\nb world");
    EXPECT_EQ(RecognizerUtilities::ctcTokensToText({}, vocab), "");
}

// ---- The multi-array form.

using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

// [1, T, V] with padded rows (row stride V + 3), filled from frames.
std::shared_ptr<MLMultiArray> paddedArray(const Frames& frames, MLMultiArrayDataType type) {
    const int64_t T = int64_t(frames.size()), V = int64_t(frames[0].size());
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, T, V}, type,
                                                std::vector<int64_t>{T * (V + 3), V + 3, 1});
    for (int64_t t = 0; t < T; ++t)
        for (int64_t v = 0; v < V; ++v) array->setValue({0, t, v}, frames[size_t(t)][size_t(v)]);
    // Garbage in the padding must never be read as scores.
    if (type == MLMultiArrayDataType::float32)
        for (int64_t t = 0; t < T; ++t)
            for (int64_t p = V; p < V + 3; ++p) array->data<float>()[t * (V + 3) + p] = 50.0f;
    return array;
}

TEST(CtcMultiArrayTest, PaddedAndHalfPrecisionArraysDecodeLikeTheFrames) {
    const CtcVocabulary vocab{{1, kMark + "a"}, {2, "b"}, {3, kMark + "c"}, {4, "d"}};
    ARPALanguageModel::WordMap<ARPALanguageModel::Entry> uni;
    ARPALanguageModel::WordMap<ARPALanguageModel::WordMap<ARPALanguageModel::Entry>> bi;
    uni["ab"] = {-0.5f, 0.0f};
    const ARPALanguageModel lm(uni, bi);
    std::mt19937 rng(99);
    for (int round = 0; round < 30; ++round) {
        Frames frames = randomTable(rng, 10, 5);
        for (auto& f : frames)
            for (auto& v : f) v = quill::ml::roundToHalf(v);  // exactly representable in both types
        const auto beam = ctcPrefixBeamSearch(frames, vocab, &lm, 4, 0, 3, 0.8f, 0.5f);
        const auto greedy = ctcGreedyDecode(frames, vocab, 0);
        for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
            const auto array = paddedArray(frames, type);
            EXPECT_EQ(ctcPrefixBeamSearch(*array, vocab, &lm, 4, 0, 3, 0.8f, 0.5f), beam);
            EXPECT_EQ(ctcGreedyDecode(*array, vocab, 0), greedy);
        }
    }
}

TEST(CtcMultiArrayTest, UnusableArraysGiveEmptyTextAndAnErrorLine) {
    const CtcVocabulary vocab{{1, "a"}};
    struct Case {
        const char* name;
        std::vector<int64_t> shape;
        MLMultiArrayDataType type;
    };
    const Case cases[] = {
        {"int32", {1, 2, 3}, MLMultiArrayDataType::int32},
        {"float64", {1, 2, 3}, MLMultiArrayDataType::float64},
        {"empty vocabulary dimension", {1, 2, 0}, MLMultiArrayDataType::float32},
        {"rank 2", {2, 3}, MLMultiArrayDataType::float32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MLMultiArray array(c.shape, c.type);
        if (array.count() > 0) array.setValue(int64_t(1), 5.0);  // token 1 would win if it were read
        quill::testing::LogCapture logs;
        EXPECT_EQ(ctcPrefixBeamSearch(array, vocab, nullptr, 4, 0, 4, 1, 0), "");
        EXPECT_EQ(ctcGreedyDecode(array, vocab, 0), "");
        EXPECT_EQ(logs.lines("CtcDecoding").size(), 2u);
    }
    // No frames is not an error: just no text.
    quill::testing::LogCapture logs;
    MLMultiArray none({1, 0, 3}, MLMultiArrayDataType::float32);
    EXPECT_EQ(ctcGreedyDecode(none, vocab, 0), "");
    EXPECT_TRUE(logs.lines("CtcDecoding").empty());
}

} // namespace
