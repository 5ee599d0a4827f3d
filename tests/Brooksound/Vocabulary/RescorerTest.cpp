#include <gtest/gtest.h>

#include <map>

#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"
#include "RescorerFixture.hpp"
#include "Support/AudioFixtures.hpp"

using namespace brooksound;
using namespace vocabtest;
using R = VocabularyRescorer;

namespace {

R::Config VocabularyBoostingDefaults() { return R::Config{}; }

TokenTiming tok(const std::string& text, double start, double end) { return {text, 0, start, end, 1.0f}; }

TEST(WordTimingTest, TokensBecomeWords) {
    auto words = R::buildWordTimings({tok(M + "hel", 0.0, 0.1), tok("lo", 0.1, 0.2), tok(M + "world", 0.3, 0.5)});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (R::WordTiming{"hello", 0.0, 0.2, IndexRange{0, 2}}));
    EXPECT_EQ(words[1], (R::WordTiming{"world", 0.3, 0.5, IndexRange{2, 3}}));

    auto gap = R::buildWordTimings({tok(M + "hel", 0.0, 0.1), tok("<blank>", 0.1, 0.1), tok("lo", 0.1, 0.2)});
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_EQ(gap[0].word, "hello");
    EXPECT_FALSE(gap[0].tokenRange.has_value());

    auto lone = R::buildWordTimings({tok(M, 0.0, 0.1), tok("abc", 0.2, 0.3), tok(" x", 0.4, 0.5), tok("<pad>", 0.5, 0.6)});
    ASSERT_EQ(lone.size(), 2u);
    EXPECT_EQ(lone[0], (R::WordTiming{"abc", 0.2, 0.3, IndexRange{1, 2}}));
    EXPECT_EQ(lone[1].word, "x");
    EXPECT_TRUE(R::buildWordTimings({tok("<blank>", 0, 0), tok("", 0, 0)}).empty());
}

TEST(TextTest, NormalizationAndSimilarity) {
    const std::map<std::string, std::string> cases{{"Hello, World!", "hello world"}, {"rock'n'roll", "rock'n'roll"},
                                                   {"R&D", "rd"},          {"e-mail", "e-mail"},
                                                   {"a.b", "ab"},          {"  Tab\there\n", "tab here"},
                                                   {"Caf\u00c9", "caf\u00e9"}, {"!!", ""}};
    for (const auto& [input, expected] : cases) EXPECT_EQ(R::normalizeForMatching(input), expected) << input;
    EXPECT_FLOAT_EQ(R::textSimilarity("Kubernetes", "kubernetis"), 0.9f);
    EXPECT_FLOAT_EQ(R::textSimilarity("", ""), 1.0f);
    EXPECT_FLOAT_EQ(R::textSimilarity("", "a"), 0.0f);
    // Characters, not bytes: one accented letter is one substitution.
    EXPECT_FLOAT_EQ(R::textSimilarity("caf\u00e9", "cafe"), 0.75f);
    // Case never counts, on the ASCII road and the Unicode one alike.
    EXPECT_FLOAT_EQ(R::textSimilarity("KUBERNETES", "kubernetes"), 1.0f);
    EXPECT_FLOAT_EQ(R::textSimilarity("\u00c9COLE", "\u00e9cole"), 1.0f);
    EXPECT_FLOAT_EQ(R::textSimilarity("abcd", "ABXD"), 0.75f);
    // CR LF is one character, so replacing it by LF is one edit of two.
    EXPECT_FLOAT_EQ(R::textSimilarity("a\r\n", "a\n"), 0.5f);
}

TEST(TextTest, TermFormsGatherAliasesOfEqualTerms) {
    TokenizerFolder folder;
    auto rescorer = makeRescorer({CustomVocabularyTerm("Quantum", std::nullopt, std::vector<std::string>{"quantum"}),
                                  CustomVocabularyTerm("PostgreSQL", std::nullopt, std::vector<std::string>{"postgres"}),
                                  CustomVocabularyTerm("postgresql", std::nullopt, std::vector<std::string>{"pg sql", "!!"})},
                                 folder.tokenizer);
    EXPECT_EQ(rescorer.normalizedForms(rescorer.vocabulary.terms[0]),
              (std::vector<R::NormalizedForm>{{"quantum", 1, std::nullopt}}));
    EXPECT_EQ(rescorer.normalizedForms(rescorer.vocabulary.terms[2]),
              (std::vector<R::NormalizedForm>{{"postgresql", 1, std::nullopt},
                                              {"postgres", 1, std::string("postgres")},
                                              {"pg sql", 2, std::string("pg sql")}}));
    EXPECT_EQ(rescorer.allNormalizedForms(),
              (std::unordered_set<std::string>{"quantum", "postgresql", "postgres", "pg sql"}));
    EXPECT_EQ(R::stopwords().size(), 122u);
    EXPECT_EQ(R::spanStopwords().size(), 83u);
    EXPECT_TRUE(R::spanStopwords().count("why") && !R::spanStopwords().count("go") && !R::spanStopwords().count("new"));
}

TEST(BoostTest, EffectiveBoost) {
    R::Config defaults;
    EXPECT_FLOAT_EQ(R::effectiveBoost(2, 3.0f, defaults), 3.0f);
    EXPECT_FLOAT_EQ(R::effectiveBoost(6, 3.0f, defaults), 3.9f);
    EXPECT_FLOAT_EQ(R::effectiveBoost(12, 3.0f, defaults), 4.8f);
    R::Config tapered;
    tapered.shortTermCbwTaperPivot = 4;
    EXPECT_FLOAT_EQ(R::effectiveBoost(2, 3.0f, tapered), 0.75f);
    EXPECT_FLOAT_EQ(R::effectiveBoost(0, 3.0f, tapered), 3.0f / 16);
    R::Config fixed;
    fixed.useAdaptiveThresholds = false;
    EXPECT_FLOAT_EQ(R::effectiveBoost(12, 3.0f, fixed), 3.0f);
}

TEST(BoostTest, ConfigurationsFromTheEnvironment) {
    auto env = [](std::map<std::string, std::string> values) -> ContextBiasingConstants::Environment {
        return [values](const std::string& name) -> std::optional<std::string> {
            auto it = values.find(name);
            return it == values.end() ? std::nullopt : std::optional(it->second);
        };
    };
    auto c = R::Config::fromEnvironment(env({{"BROOK_CBW_TAPER_PIVOT", "abc"}, {"BROOK_SPOTTER_MIN_SIM", "0.4"},
                                             {"BROOK_SPOTTER_RESCUE", "off"}}));
    EXPECT_EQ(c.shortTermCbwTaperPivot, 1);
    EXPECT_FLOAT_EQ(c.spotterRescueMinSimilarity, 0.4f);
    EXPECT_FALSE(c.spotterRescueEnabled);
    EXPECT_TRUE(c.useAdaptiveThresholds);
    EXPECT_EQ(c.referenceTokenCount, 3);
}

// A pending replacement over the given words.
R::PendingReplacement pendingOver(std::vector<int64_t> span, float similarity, const std::string& replacement) {
    R::PendingReplacement p;
    p.candidate.spanIndices = span;
    p.candidate.spanLength = int64_t(span.size());
    p.candidate.originalPhrase = "phrase";
    p.result.shouldReplace = true;
    p.result.replacement = replacement;
    p.similarity = p.candidate.similarity = similarity;
    return p;
}

std::vector<R::WordTiming> wordsOf(const std::vector<std::string>& texts) {
    std::vector<R::WordTiming> out;
    for (const auto& t : texts) out.push_back({t, 0, 0, std::nullopt});
    return out;
}

TEST(ApplyTest, OrderingBucketsAndOverlaps) {
    TokenizerFolder folder;
    auto rescorer = makeRescorer({}, folder.tokenizer);
    auto words = wordsOf({"w0", "w1", "w2", "w3", "w4"});
    // 0.91 and 0.93 are buckets 18 and 19: the higher bucket wins the shared word.
    auto out = rescorer.applyReplacements({pendingOver({1}, 0.91f, "A"), pendingOver({1, 2}, 0.93f, "B")}, words, nullptr);
    EXPECT_EQ(out.text, "w0 B w3 w4");
    // 0.90 and 0.92 share bucket 18: the shorter span goes first although less similar.
    out = rescorer.applyReplacements({pendingOver({1, 2}, 0.92f, "B"), pendingOver({1}, 0.90f, "A")}, words, nullptr);
    EXPECT_EQ(out.text, "w0 A w2 w3 w4");
    ASSERT_EQ(out.replacements.size(), 1u);
    EXPECT_TRUE(out.wasModified);

    // With evidence, the dropped one is marked superseded.
    R::EvidenceContext evidence;
    auto first = pendingOver({3, 4}, 0.95f, "X"), second = pendingOver({4}, 0.80f, "Y");
    first.candidateID = R::recordCandidateEvidence(first.candidate, first.result, &evidence);
    first.result.comparisonWasPerformed = second.result.comparisonWasPerformed = true;
    evidence.candidates.clear();
    first.candidateID = R::recordCandidateEvidence(first.candidate, first.result, &evidence);
    second.candidateID = R::recordCandidateEvidence(second.candidate, second.result, &evidence);
    out = rescorer.applyReplacements({second, first}, words, &evidence);
    EXPECT_EQ(out.text, "w0 w1 w2 X");
    EXPECT_EQ(evidence.candidates[0].legacyOutcome, R::LegacyApplicationOutcome::applied);
    EXPECT_EQ(evidence.candidates[1].legacyOutcome, R::LegacyApplicationOutcome::supersededByOverlap);
}

TEST(ApplyTest, SpansCollapseToOneWordWithSingleSpaces) {
    TokenizerFolder folder;
    auto rescorer = makeRescorer({}, folder.tokenizer);
    auto out = rescorer.applyReplacements({pendingOver({1, 2, 3}, 0.9f, "New York City"), pendingOver({5}, 0.9f, "Kubernetes")},
                                          wordsOf({"in", "new", "york", "city", "with", "kubernetis,"}), nullptr);
    EXPECT_EQ(out.text, "in New York City with Kubernetes");
    // Equal buckets: the shorter span is applied first.
    EXPECT_EQ(out.replacements[0].replacementWord, "Kubernetes");
    EXPECT_EQ(out.replacements[1].replacementWord, "New York City");
    EXPECT_EQ(rescorer.applyReplacements({}, wordsOf({"a", "b"}), nullptr).text, "a b");
    EXPECT_EQ(R::adaptCase("kubernetes", "Kubernetis"), "Kubernetes");
    EXPECT_EQ(R::adaptCase("iPhone", "kubernetis"), "iPhone");
    EXPECT_EQ(R::adaptCase("\u00e9cole", "\u00c9COLE"), "\u00c9cole");
}

TEST(ApplyTest, SpanTokenRange) {
    std::vector<R::WordTiming> words{{"a", 0, 0, IndexRange{0, 2}}, {"b", 0, 0, IndexRange{2, 3}},
                                     {"c", 0, 0, std::nullopt}, {"d", 0, 0, IndexRange{5, 6}}};
    EXPECT_EQ(R::spanTokenRange({0, 1}, words), (IndexRange{0, 3}));
    EXPECT_FALSE(R::spanTokenRange({}, words));
    EXPECT_FALSE(R::spanTokenRange({1, 2}, words));
    EXPECT_FALSE(R::spanTokenRange({0, 3}, words)); // not consecutive
    EXPECT_FALSE(R::spanTokenRange({4}, words));
    words[3].tokenRange = IndexRange{4, 6};
    EXPECT_FALSE(R::spanTokenRange({1, 3}, words));
}

TEST(ComparisonTest, EqualScoresKeepTheSpanAndMissingTokenizerSkips) {
    TokenizerFolder folder;
    KubernetesScene scene;
    R::Config fixed;
    fixed.useAdaptiveThresholds = false;
    auto rescorer = makeRescorer({}, folder.tokenizer, fixed);
    R::CTCMatchCandidate c;
    c.originalPhrase = "Kubernetes";
    c.vocabTerm = "kubernetes";
    c.vocabTokens = folder.tokenizer->encode("kubernetes");
    c.spanLength = 1;
    c.spanIndices = {0};
    c.spanStartTime = 0.8;
    c.spanEndTime = 1.68;
    auto result = rescorer.compareWithCTC(c, scene.logProbs, 0.08, 0.0f, 0.5);
    EXPECT_TRUE(result.comparisonWasPerformed);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_EQ(result.originalScore, result.boostedVocabScore);
    EXPECT_EQ(result.reason, "CTC-vs-CTC: 'kubernetes'=-0.02 <= 'Kubernetes'=-0.02");
    EXPECT_EQ(result.replacement, "Kubernetes");

    auto without = makeRescorer({}, nullptr);
    result = without.compareWithCTC(c, scene.logProbs, 0.08, 4.5f, 0.5);
    EXPECT_FALSE(result.comparisonWasPerformed);
    EXPECT_EQ(result.reason, "No tokenizer available");
    EXPECT_EQ(result.rawVocabularyCTCScore, result.boostedVocabScore);
    EXPECT_FALSE(result.rawOriginalCTCScore || result.effectiveBoost);
}

TEST(TermCentricTest, SplitWordsBecomeTheTerm) {
    TokenizerFolder folder;
    KubernetesScene scene;
    auto rescorer = makeRescorer({ctcTerm(*folder.tokenizer, "Kubernetes")}, folder.tokenizer);
    audiotest::LogCapture logs;
    auto out = rescorer.rescore(scene.transcript, scene.tokens, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(out.text, "deploy to Kubernetes now");
    ASSERT_EQ(out.replacements.size(), 1u);
    EXPECT_EQ(out.replacements[0].originalWord, "cuber netes");
    EXPECT_TRUE(out.replacements[0].reason.starts_with("CTC-vs-CTC (multi-word): 'Kubernetes'="));
    EXPECT_NE(out.replacements[0].reason.find(" > 'cuber netes'="), std::string::npos);
    EXPECT_TRUE(out.detectedTerms.empty());
    // Nothing about the dictated words reaches the log outside debug mode.
    EXPECT_TRUE(logs.messages("VocabularyRescorer", quill::LogType::debug).empty());

    auto evidence = rescorer.collectCandidateEvidence(scene.transcript, scene.tokens, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    ASSERT_FALSE(evidence.candidates.empty());
    const auto& first = evidence.candidates[0];
    EXPECT_EQ(first.origin, R::CandidateOrigin::termCentricSingleWord);
    EXPECT_EQ(first.basePhrase, "cuber netes");
    EXPECT_FLOAT_EQ(first.similarity, 0.9f);
    EXPECT_EQ(first.wordRange, (IndexRange{2, 4}));
    EXPECT_EQ(first.baseTextUTF8Range, (IndexRange{10, 21}));
    EXPECT_EQ(first.legacyOutcome, R::LegacyApplicationOutcome::applied);
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"deploy", "to", "cuber", "netes", "now"}));
}

TEST(TermCentricTest, DebugLinesDescribeTheComparison) {
    TokenizerFolder folder;
    KubernetesScene scene;
    auto rescorer = makeRescorer({ctcTerm(*folder.tokenizer, "Kubernetes"), ctcTerm(*folder.tokenizer, "Jo")},
                                 folder.tokenizer);
    rescorer.debugMode = true;
    audiotest::LogCapture logs;
    rescorer.rescore(scene.transcript, scene.tokens, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    auto lines = logs.messages("VocabularyRescorer", quill::LogType::debug);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
    EXPECT_EQ(lines[1], "Words: 5, Frames: 25");
    EXPECT_EQ(lines[2], "Frame duration: 0.0800s");
    EXPECT_EQ(lines[3], "CBW: 4.5, Margin: 0.5s, MinSimilarity: 0.52");
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("  Skipping 'Jo': too short (2 < 3 chars)"));
    EXPECT_TRUE(has("  [MULTI] 'cuber netes' vs 'Kubernetes' (sim=0.90, span=2)"));
    EXPECT_TRUE(has("    TDT span: [0.80-1.68s]"));
    EXPECT_TRUE(has("    -> REPLACE (vocab > original)"));
    EXPECT_TRUE(has("Final: deploy to Kubernetes now"));
    EXPECT_EQ(lines.back(), std::string(43, '='));
}

// Which candidates a pass compares, by phrase.
std::vector<std::string> comparedPhrases(const R& rescorer, const std::string& transcript,
                                         const std::vector<TokenTiming>& tokens, const CtcLogProbs& logProbs) {
    std::vector<std::string> out;
    for (const auto& c : rescorer.collectCandidateEvidence(transcript, tokens, logProbs, 0.08, 4.5f, 0.5, 0.6f).candidates)
        out.push_back(c.basePhrase + "->" + c.canonicalTerm);
    return out;
}

TEST(TermCentricTest, GatesOnStopwordsLengthAndOtherTerms) {
    TokenizerFolder folder;
    KubernetesScene scene;
    R::Config noRescue;
    noRescue.spotterRescueEnabled = false;
    auto spoken = [&](const std::vector<std::string>& words) {
        std::vector<std::pair<std::string, std::pair<double, double>>> timed;
        for (size_t i = 0; i < words.size(); ++i) timed.push_back({words[i], {0.1 * double(i), 0.1 * double(i) + 0.08}});
        std::string text;
        for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
        return std::make_pair(text, wordTokens(timed));
    };
    struct Case {
        const char* name;
        std::vector<CustomVocabularyTerm> terms;
        std::vector<std::string> words;
        std::vector<std::string> compared;
    };
    auto& t = *folder.tokenizer;
    const std::vector<Case> cases{
        // "the" is a stopword, however close.
        {"stopword", {ctcTerm(t, "thee")}, {"the", "quick"}, {}},
        // Three letters against an eight-letter term need 0.8.
        {"length guard", {ctcTerm(t, "abcdefgh", std::nullopt, 0.3f)}, {"abc"}, {}},
        {"long enough", {ctcTerm(t, "abcd", std::nullopt, 0.3f)}, {"abc"}, {"abc->abcd"}},
        // A compound with "and" needs 0.85.
        {"stopword span", {ctcTerm(t, "sandboxes")}, {"and", "box"}, {}},
        {"plain span", {ctcTerm(t, "sandboxes")}, {"sand", "box"}, {"sand box->sandboxes"}},
        // A word that spells another term is left to that term; the own alias is a candidate.
        {"other term", {ctcTerm(t, "Kubernetes", std::vector<std::string>{"kube"}), ctcTerm(t, "kubectl")},
         {"kube", "kubectl"}, {"kube->Kubernetes"}},
        // A five-word form cannot be matched, and its single-word alias is not tried either.
        {"five words", {ctcTerm(t, "one two three four five", std::vector<std::string>{"uno"})}, {"uno", "one"}, {}},
        {"multi word", {ctcTerm(t, "new york city")}, {"in", "new", "yorc", "city"},
         {"new yorc city->new york city", "in new yorc city->new york city"}},
    };
    for (const auto& c : cases) {
        auto rescorer = makeRescorer(c.terms, folder.tokenizer, noRescue);
        auto [text, tokens] = spoken(c.words);
        EXPECT_EQ(comparedPhrases(rescorer, text, tokens, scene.logProbs), c.compared) << c.name;
    }
}

TEST(TermCentricTest, NothingToDoReturnsTheTranscript) {
    TokenizerFolder folder;
    KubernetesScene scene;
    auto rescorer = makeRescorer({ctcTerm(*folder.tokenizer, "Kubernetes")}, folder.tokenizer);
    auto out = rescorer.rescore("  as   given ", {}, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(out.text, "  as   given ");
    EXPECT_FALSE(out.wasModified);
    out = rescorer.rescore("x", {tok("<blank>", 0, 1), tok("<pad>", 1, 2)}, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(out.text, "x");
    out = rescorer.rescore(scene.transcript, scene.tokens, {}, 0.08, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(out.text, scene.transcript);
    // A transcript that already reads right is rebuilt with single spaces.
    auto right = wordTokens({{"deploy", {0.08, 0.48}}, {"Kubernetes,", {0.8, 1.68}}});
    out = rescorer.rescore("deploy  Kubernetes,", right, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(out.text, "deploy Kubernetes,");
    EXPECT_FALSE(out.wasModified);
}

TEST(RescueTest, WordsOfADetection) {
    TokenizerFolder folder;
    auto rescorer = makeRescorer({}, folder.tokenizer);
    std::vector<R::WordTiming> words{{"a", 0.0, 1.0, {}}, {"cuber", 1.1, 1.4, {}}, {"netes", 1.4, 1.8, {}},
                                     {"late", 2.0, 2.2, {}}, {"x", 4.0, 4.5, {}}, {"y", 5.9, 6.0, {}}};
    EXPECT_EQ(rescorer.wordsForDetection(words, 1.2, 1.9, 0.5), (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(rescorer.wordsForDetection(words, 1.9, 1.2, 0.5).empty());
    // Centre 5.15: x is 0.9 s away and y 0.8 s away.
    EXPECT_TRUE(rescorer.wordsForDetection(words, 5.0, 5.3, 0.5).empty());
    std::vector<R::WordTiming> near{{"w", 4.6, 4.9, {}}};
    EXPECT_EQ(rescorer.wordsForDetection(near, 5.0, 5.3, 0.5), (std::vector<int64_t>{0})); // 0.4 s away
    std::vector<R::WordTiming> far{{"w", 4.4, 4.7, {}}};
    EXPECT_TRUE(rescorer.wordsForDetection(far, 5.0, 5.3, 0.5).empty()); // 0.6 s away
    // Words 2, 3 and 5 overlap; word 4 ended before the window: only the leading run counts.
    std::vector<R::WordTiming> unordered{{"w0", 0, 0.1, {}}, {"w1", 0, 0.1, {}}, {"w2", 1.0, 1.2, {}},
                                         {"w3", 1.2, 1.4, {}}, {"w4", 0.2, 0.3, {}}, {"w5", 1.4, 1.6, {}}};
    EXPECT_EQ(rescorer.wordsForDetection(unordered, 1.1, 1.5, 0.5), (std::vector<int64_t>{2, 3}));
}

TEST(RescueTest, DetectionsRescueSpansTheTextSearchMissed) {
    TokenizerFolder folder;
    KubernetesScene scene;
    // "q u x" is too unlike "Kubernetes" for the text search; the spotter finds the term in the audio.
    auto tokens = wordTokens({{"deploy", {0.08, 0.48}}, {"to", {0.56, 0.72}}, {"of", {0.80, 1.20}},
                              {"qux", {1.28, 1.68}}, {"now", {1.84, 2.00}}});
    auto rescorer = makeRescorer({ctcTerm(*folder.tokenizer, "Kubernetes")}, folder.tokenizer,
                                 VocabularyBoostingDefaults());
    auto out = rescorer.rescore("deploy to of qux now", tokens, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(out.text, "deploy to Kubernetes now");
    auto evidence = rescorer.collectCandidateEvidence("deploy to of qux now", tokens, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    ASSERT_EQ(evidence.candidates.size(), 1u);
    EXPECT_EQ(evidence.candidates[0].origin, R::CandidateOrigin::spotterRescue);
    EXPECT_EQ(evidence.candidates[0].basePhrase, "of qux");

    // Five words under the detection are too many for one replacement.
    auto five = wordTokens({{"deploy", {0.08, 0.48}}, {"to", {0.56, 0.72}}, {"qa", {0.80, 0.96}}, {"qb", {0.96, 1.12}},
                            {"qc", {1.12, 1.28}}, {"qd", {1.28, 1.44}}, {"qe", {1.44, 1.60}}, {"now", {1.84, 2.00}}});
    EXPECT_TRUE(rescorer.collectCandidateEvidence("deploy to qa qb qc qd qe now", five, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f)
                    .candidates.empty());
    auto four = wordTokens({{"deploy", {0.08, 0.48}}, {"to", {0.56, 0.72}}, {"qa", {0.80, 1.00}}, {"qb", {1.04, 1.24}},
                            {"qc", {1.28, 1.48}}, {"qd", {1.48, 1.68}}, {"now", {1.84, 2.00}}});
    auto fourEvidence =
        rescorer.collectCandidateEvidence("deploy to qa qb qc qd now", four, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    ASSERT_EQ(fourEvidence.candidates.size(), 1u);
    EXPECT_EQ(fourEvidence.candidates[0].wordRange, (IndexRange{2, 6}));

    // Over stopwords only, or with the rescue switched off, nothing is proposed.
    auto stop = wordTokens({{"deploy", {0.08, 0.48}}, {"to", {0.56, 0.72}}, {"of", {0.80, 1.20}},
                            {"the", {1.28, 1.68}}, {"now", {1.84, 2.00}}});
    EXPECT_FALSE(rescorer.rescore("deploy to of the now", stop, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f).wasModified);
    R::Config off = VocabularyBoostingDefaults();
    off.spotterRescueEnabled = false;
    auto quiet = makeRescorer({ctcTerm(*folder.tokenizer, "Kubernetes")}, folder.tokenizer, off);
    EXPECT_FALSE(quiet.rescore("deploy to of qux now", tokens, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f).wasModified);
    // Eleven terms: no rescue.
    std::vector<CustomVocabularyTerm> many{ctcTerm(*folder.tokenizer, "Kubernetes")};
    for (int i = 0; i < 10; ++i) many.push_back(ctcTerm(*folder.tokenizer, "zzz" + std::string(size_t(i + 1), 'y')));
    auto large = makeRescorer(many, folder.tokenizer, VocabularyBoostingDefaults());
    EXPECT_FALSE(large.rescore("deploy to of qux now", tokens, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f).wasModified);
}

TEST(EvidenceTest, WordRangesInTheBaseText) {
    const std::string text = "Use, \u201cKubernetes\u201d. now";
    auto ranges = R::wordUTF8Ranges(text, {"Use,", "\u201cKubernetes\u201d.", "now"});
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0], (IndexRange{0, 3}));
    EXPECT_EQ(ranges[1], (IndexRange{8, 18})); // the ten bytes of Kubernetes
    EXPECT_EQ(text.substr(8, 10), "Kubernetes");
    EXPECT_EQ(ranges[2], (IndexRange{int64_t(text.size()) - 3, int64_t(text.size())}));

    // Letters after the last word: no complete alignment.
    auto partial = R::wordUTF8Ranges("the cat", {"the"});
    EXPECT_FALSE(partial[0].has_value());
    auto spaced = R::wordUTF8Ranges("  the cat", {"the", "cat"});
    EXPECT_EQ(spaced[0], (IndexRange{2, 5}));
    EXPECT_EQ(spaced[1], (IndexRange{6, 9}));
    // Two ways to place the words: ambiguous, so nothing.
    auto twice = R::wordUTF8Ranges("a-a", {"a", "-a"});
    EXPECT_TRUE(twice[0].has_value());
    EXPECT_FALSE(R::wordUTF8Ranges("x", {""})[0].has_value());
}

TEST(BKTreeTest, StructureAndSearch) {
    BKTree empty({});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.termCount(), 0);
    EXPECT_TRUE(empty.search("cat", 3).empty());

    BKTree tree({CustomVocabularyTerm("cat"), CustomVocabularyTerm("bat"), CustomVocabularyTerm("cart")});
    EXPECT_EQ(tree.termCount(), 3);
    auto cart = tree.search("CART", 0);
    ASSERT_EQ(cart.size(), 1u);
    EXPECT_EQ(cart[0].term.text, "cart");
    EXPECT_EQ(cart[0].distance, 0);
    EXPECT_TRUE(tree.search("cat", -1).empty());
    // Visiting order: the root, then nearer children first.
    std::vector<std::string> order;
    for (const auto& r : tree.search("cat", 2)) order.push_back(r.normalizedText);
    EXPECT_EQ(order, (std::vector<std::string>{"cat", "bat", "cart"}));

    BKTree duplicates({CustomVocabularyTerm("Kube"), CustomVocabularyTerm("kube")});
    auto both = duplicates.search("KUBE", 0);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].term.text, "Kube");
    EXPECT_EQ(both[1].term.text, "kube");
}

TEST(CandidateSearchTest, LinearAndIndexModes) {
    TokenizerFolder folder;
    auto& t = *folder.tokenizer;
    auto rescorer = makeRescorer({ctcTerm(t, "Kubernetes"), ctcTerm(t, "new york"), ctcTerm(t, "!!"),
                                  ctcTerm(t, "strict", std::nullopt, 0.9f)},
                                 folder.tokenizer);
    auto names = [](const std::vector<R::CandidateMatch>& matches) {
        std::vector<std::string> out;
        for (const auto& m : matches) out.push_back(m.term.text + "/" + std::to_string(m.spanLength));
        return out;
    };
    // No following words: only the word; the multi-word term cannot match.
    EXPECT_EQ(names(rescorer.findCandidateMatches("new", {}, std::nullopt, 0.5f)), std::vector<std::string>{});
    EXPECT_EQ(names(rescorer.findCandidateMatches("new", {"yorc"}, std::nullopt, 0.5f)),
              std::vector<std::string>{"new york/2"});
    EXPECT_EQ(names(rescorer.findCandidateMatches("cuber", {"netes", "now"}, std::nullopt, 0.5f)),
              (std::vector<std::string>{"Kubernetes/2", "Kubernetes/3"}));
    // Own threshold 0.9: "strikt" at 0.83 is not enough.
    auto strikt = names(rescorer.findCandidateMatches("strikt", {}, std::nullopt, 0.1f));
    EXPECT_EQ(std::count(strikt.begin(), strikt.end(), "strict/1"), 0);
    EXPECT_EQ(names(rescorer.findCandidateMatches("strict", {}, std::nullopt, 0.95f)), std::vector<std::string>{"strict/1"});
    EXPECT_EQ(rescorer.findCandidateMatches("", {"a"}, std::nullopt, 0.1f).size(), 0u);

    rescorer.useBKTree = true;
    rescorer.bkTree.emplace(rescorer.vocabulary.terms);
    // Index mode finds the same compound through the tree.
    auto indexed = rescorer.findCandidateMatches("cuber", {"netes"}, 0.52f, 0.52f);
    ASSERT_FALSE(indexed.empty());
    EXPECT_EQ(indexed[0].term.text, "Kubernetes");
    EXPECT_EQ(indexed[0].spanLength, 2);
    EXPECT_FLOAT_EQ(indexed[0].similarity, 0.9f);
    // A floor far below zero saturates the radius at the cap instead of overflowing.
    EXPECT_NO_THROW(rescorer.findCandidateMatches("cuber", {"netes"}, -1e30f, 0.52f));
}

TEST(CandidateSearchTest, RankingPutsLongerSpansFirstOnEqualSimilarity) {
    TokenizerFolder folder;
    auto& t = *folder.tokenizer;
    // "abcdx" is 0.8 from "abcde"; "abcdx" + "fghij" is 0.8 from "abcdefghiq" with equal lengths.
    auto rescorer = makeRescorer({ctcTerm(t, "abcde"), ctcTerm(t, "abcdefghiq")}, folder.tokenizer);
    auto matches = rescorer.findCandidateMatches("abcdx", {"fghij"}, std::nullopt, 0.5f);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_FLOAT_EQ(matches[0].similarity, matches[1].similarity);
    EXPECT_EQ(matches[0].term.text, "abcdefghiq");
    EXPECT_EQ(matches[0].spanLength, 2);
    EXPECT_EQ(matches[1].spanLength, 1);
}

TEST(WordCentricTest, TheIndexPassFindsTheSplitTerm) {
    TokenizerFolder folder;
    KubernetesScene scene;
    auto rescorer = makeRescorer({ctcTerm(*folder.tokenizer, "Kubernetes")}, folder.tokenizer);
    rescorer.useBKTree = true;
    rescorer.bkTree.emplace(rescorer.vocabulary.terms);
    auto out = rescorer.rescore(scene.transcript, scene.tokens, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(out.text, "deploy to Kubernetes now");
    auto evidence = rescorer.collectCandidateEvidence(scene.transcript, scene.tokens, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f);
    ASSERT_FALSE(evidence.candidates.empty());
    EXPECT_EQ(evidence.candidates[0].origin, R::CandidateOrigin::wordCentric);
    // Linear mode (no tree) gives the same correction.
    rescorer.bkTree.reset();
    EXPECT_EQ(rescorer.rescore(scene.transcript, scene.tokens, scene.logProbs, 0.08, 4.5f, 0.5, 0.52f).text,
              "deploy to Kubernetes now");
}

} // namespace
