#pragma once
#include <string>
#include <vector>

#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"
#include "Support/TempDir.hpp"
#include "TinyCtcFamily.hpp"

namespace vocabtest {

inline const std::string M = "\u2581";

// A log-probability matrix of the fixture vocabulary: one blank frame, then every piece for
// `framesPerPiece` frames followed by one blank frame.
inline brooksound::CtcLogProbs pieceMatrix(const std::vector<std::string>& spoken, int framesPerPiece = 2) {
    const size_t V = size_t(blankId() + 1);
    auto row = [&](int64_t hot) {
        std::vector<float> r(V, -10.0f);
        r[size_t(hot)] = -0.01f;
        return r;
    };
    brooksound::CtcLogProbs m{row(blankId())};
    for (const auto& piece : spoken) {
        for (int f = 0; f < framesPerPiece; ++f) m.push_back(row(idOf(piece)));
        m.push_back(row(blankId()));
    }
    return m;
}

// One token per word, each starting a word, at the given [start, end) seconds.
inline std::vector<brooksound::TokenTiming> wordTokens(const std::vector<std::pair<std::string, std::pair<double, double>>>& words) {
    std::vector<brooksound::TokenTiming> out;
    for (const auto& [word, span] : words) out.push_back({M + word, 0, span.first, span.second, 1.0f});
    return out;
}

inline brooksound::CustomVocabularyTerm ctcTerm(const brooksound::CtcTokenizer& tokenizer, const std::string& text,
                                                std::optional<std::vector<std::string>> aliases = std::nullopt,
                                                std::optional<float> minSimilarity = std::nullopt) {
    return brooksound::CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt,
                                            tokenizer.encode(text), minSimilarity);
}

// The fixture tokenizer written to a folder of its own.
struct TokenizerFolder {
    quill::testing::TempDir dir{"wt-vocab-tokenizer-"};
    std::shared_ptr<const brooksound::CtcTokenizer> tokenizer;
    TokenizerFolder() {
        writeTokenizer(dir.path());
        tokenizer = brooksound::CtcTokenizer::loadBlocking(dir.path());
    }
};

inline brooksound::VocabularyRescorer makeRescorer(std::vector<brooksound::CustomVocabularyTerm> terms,
                                                   std::shared_ptr<const brooksound::CtcTokenizer> tokenizer,
                                                   brooksound::VocabularyRescorer::Config config = {}) {
    brooksound::CustomVocabularyContext vocabulary(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3);
    return brooksound::VocabularyRescorer(brooksound::CtcKeywordSpotter(brooksound::CtcModels{}, blankId()),
                                          std::move(vocabulary), std::move(tokenizer), config);
}

// "deploy to cuber netes now" recognized over audio that says "deploy to Kubernetes now":
// frames of 0.08 s, words at the frames of their pieces.
struct KubernetesScene {
    brooksound::CtcLogProbs logProbs =
        pieceMatrix({M + "de", "ploy", M + "to", M + "ku", "ber", "net", "es", M + "now"});
    std::string transcript = "deploy to cuber netes now";
    std::vector<brooksound::TokenTiming> tokens = wordTokens({{"deploy", {0.08, 0.48}},
                                                              {"to", {0.56, 0.72}},
                                                              {"cuber", {0.80, 1.20}},
                                                              {"netes", {1.28, 1.68}},
                                                              {"now", {1.84, 2.00}}});
};

} // namespace vocabtest
