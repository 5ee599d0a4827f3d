// Custom vocabulary boosting on five minutes of speech-like audio, in one program: a random-weight CTC
// pair of the 110M vocabulary model's size (mel front end, 17 conformer layers of width 512, CTC head over
// 1025 ids), a 100-term vocabulary, a 750-word transcript with token timings, and the batch recognizer's
// default family as asr_bench writes it. Prints:
//
//   ctc_chunk_ms_p50, ctc_chunk_ms_p95 = milliseconds of the CTC pass (mel model, encoder, log-softmax)
//     per 15 s chunk of the chunk plan
//   spot_ms = keyword search of all terms over the whole log-probability matrix
//   rescore_ms = the rescorer alone over that matrix (no model runs)
//   session_ms = the whole VocabularyBoostingSession.rescore (CTC pass, spotting, rescoring)
//   batch_ms = the batch recognizer transcribing the same audio
//   vocab_vs_batch = session_ms / batch_ms (target <= 0.3)
//   rescore_vs_batch = rescore_ms / batch_ms (target <= 0.02)
//
// Arguments: [work folder] [batch family folder] [audio seconds]; the models are cached in the folders.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchModels.hpp"
#include "Brooksound/Vocabulary/VocabularyBoostingSession.hpp"
#include "Platform/Files/ApplicationSupport.hpp"

namespace fs = std::filesystem;
using namespace brooksound;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1) + 0.5)];
}

const std::string kMarker = "\u2581";

// Word-starting pieces of the CTC vocabulary, without their marker, as the words people say.
std::vector<std::string> spokenWords() {
    std::vector<std::string> words;
    for (const auto& piece : benchmodels::ctcVocabulary())
        if (piece.rfind(kMarker, 0) == 0 && piece.size() > kMarker.size() + 1) words.push_back(piece.substr(kMarker.size()));
    return words;
}

struct Scene {
    CustomVocabularyContext vocabulary;
    std::string transcript;
    std::vector<TokenTiming> tokens;
};

// 100 two-piece terms; a transcript of ordinary words in which every 25th place says a term split in
// two or with one letter changed, so that the rescorer has candidates to compare.
Scene makeScene(const CtcTokenizer& tokenizer, double seconds, int wordCount) {
    std::mt19937 pick(42);
    const auto words = spokenWords();
    Scene scene;
    std::vector<CustomVocabularyTerm> terms;
    while (terms.size() < 100) {
        std::string text = words[pick() % words.size()] + words[pick() % words.size()];
        text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
        terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, tokenizer.encode(text));
    }
    scene.vocabulary = CustomVocabularyContext(terms, 0.5f, -12.0f, 0.52f, 0.54f, 3);
    const double step = seconds / wordCount;
    for (int i = 0; i < wordCount; ++i) {
        std::string word = words[pick() % words.size()];
        if (i % 25 == 12) {
            std::string term = terms[pick() % terms.size()].textLowercased;
            if (i % 50 == 12) {
                term[term.size() / 2] = term[term.size() / 2] == 'a' ? 'e' : 'a';
                word = term;
            } else {
                word = term.substr(0, term.size() / 2) + " " + term.substr(term.size() / 2);
            }
        }
        // A word of two halves takes two timed tokens.
        const size_t space = word.find(' ');
        const double start = i * step, end = start + step * 0.9;
        if (space == std::string::npos) {
            scene.tokens.push_back({kMarker + word, 0, start, end, 0.9f});
        } else {
            scene.tokens.push_back({kMarker + word.substr(0, space), 0, start, (start + end) / 2, 0.9f});
            scene.tokens.push_back({kMarker + word.substr(space + 1), 0, (start + end) / 2, end, 0.9f});
        }
        scene.transcript += (i ? " " : "") + word;
    }
    return scene;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vocabulary-bench";
    const fs::path batchFolder =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "asr-bench-models" / "default-v3";
    const double seconds = argc > 3 ? std::atof(argv[3]) : 300.0;
    quill::setApplicationSupportOverride(work / "Support");
    const fs::path ctcFolder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    const double ctcFlops = benchmodels::prepareCtcPair(ctcFolder);
    benchmodels::prepareDefaultAsrFamily(batchFolder);

    const auto models = CtcModels::loadDirectBlocking(ctcFolder, CtcModelVariant::ctc110m);
    const auto tokenizer = CtcTokenizer::loadBlocking(ctcFolder);
    const auto audio = benchmodels::speechLikeAudio(seconds, 7);
    const Scene scene = makeScene(*tokenizer, seconds, int(seconds * 2.5));
    const auto session = VocabularyBoostingSession::createBlocking(scene.vocabulary, models, std::nullopt);
    const auto& spotter = session.spotter;
    std::printf("ctc_gflop_per_chunk=%.1f terms=%zu words=%d tokens=%zu\n", ctcFlops / 1e9, scene.vocabulary.terms.size(),
                int(seconds * 2.5), scene.tokens.size());
    std::fflush(stdout);

    // The CTC pass chunk by chunk, as computeLogProbsChunked runs it.
    spotter.computeLogProbs(std::vector<float>(audio.begin(), audio.begin() + 240000));  // warm-up
    std::vector<double> chunkMs;
    for (const auto& [start, end] : spotter.chunkPlan(int64_t(audio.size()))) {
        std::vector<float> chunk(audio.begin() + start, audio.begin() + end);
        const auto t = std::chrono::steady_clock::now();
        spotter.computeLogProbs(chunk);
        chunkMs.push_back(millisecondsSince(t));
    }
    const auto matrix = spotter.computeLogProbsChunked(audio);

    auto t = std::chrono::steady_clock::now();
    const auto spotted = spotter.spotKeywordsFromLogProbs(matrix.logProbs, matrix.frameDuration, session.vocabulary);
    const double spotMs = millisecondsSince(t);

    const float minSimilarity = std::max(session.vocabulary.minSimilarity, session.vocabSizeConfig.minSimilarity);
    t = std::chrono::steady_clock::now();
    const auto rescored = session.rescorer.rescore(scene.transcript, scene.tokens, matrix.logProbs, matrix.frameDuration,
                                                   session.vocabSizeConfig.cbw, 0.5, minSimilarity);
    const double rescoreMs = millisecondsSince(t);

    t = std::chrono::steady_clock::now();
    const auto output = session.rescoreBlocking(scene.transcript, scene.tokens, audio);
    const double sessionMs = millisecondsSince(t);

    const auto batchModels = brooksound::AsrModels::loadLocal(batchFolder, brooksound::AsrModelVersion::v3);
    t = std::chrono::steady_clock::now();
    const auto batch = benchmodels::transcribe(batchModels, audio);
    const double batchMs = millisecondsSince(t);

    std::printf("chunks=%zu frames=%lld detections=%zu replacements=%zu batch_tokens=%zu\n", chunkMs.size(),
                static_cast<long long>(matrix.totalFrames), spotted.detections.size(),
                output ? output->replacements.size() : size_t(0),
                batch.tokenTimings ? batch.tokenTimings->size() : size_t(0));
    std::printf("rescore_replacements=%zu\n", rescored.replacements.size());
    std::printf("ctc_chunk_ms_p50=%.1f\nctc_chunk_ms_p95=%.1f\n", percentile(chunkMs, 0.5), percentile(chunkMs, 0.95));
    std::printf("spot_ms=%.1f\nrescore_ms=%.1f\nsession_ms=%.1f\nbatch_ms=%.1f\n", spotMs, rescoreMs, sessionMs, batchMs);
    std::printf("vocab_vs_batch=%.3f\nrescore_vs_batch=%.4f\n", sessionMs / batchMs, rescoreMs / batchMs);
    return 0;
}
