// CTC decoding with a word model, in one program: an ARPA file of 20000 unigrams and 200000 bigrams is
// written and read back, then a random 1500 x 1025 table of log probabilities (60 s of 40 ms frames,
// blank 1024) is decoded by the prefix beam search (beam 8, cutoff 8, with the model) and greedily.
// Prints:
//
//   arpa_parse_ms = reading the ARPA file
//   beam_ms = ctcPrefixBeamSearch, median of the runs
//   beam_nolm_ms = the same search without the word model
//   greedy_ms = ctcGreedyDecode, median of the runs
//   beam_vs_greedy = beam_ms / greedy_ms (target <= 30)
//
// Arguments: [work folder] [runs]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include "Brooksound/ASR/LanguageModel/CtcDecoding.hpp"

namespace fs = std::filesystem;
using namespace brooksound;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

constexpr int kFrames = 1500;
constexpr int kTokens = 1025;
constexpr int64_t kBlank = 1024;
const std::string kMark = "\xE2\x96\x81";

// Every fourth piece starts a word, so the search completes and scores words as it goes.
CtcVocabulary vocabulary() {
    CtcVocabulary vocab;
    for (int i = 0; i < kBlank; ++i) vocab[i] = (i % 4 == 0 ? kMark : std::string()) + "p" + std::to_string(i);
    return vocab;
}

// Words the vocabulary can spell (a word piece plus up to two continuation pieces), then filler words.
std::vector<std::string> wordList(size_t count, std::mt19937& rng) {
    std::vector<std::string> words;
    std::uniform_int_distribution<int> start(0, kBlank / 4 - 1), cont(0, kBlank - 1);
    for (int i = 0; i < kBlank; i += 4) words.push_back("p" + std::to_string(i));
    std::unordered_set<std::string> seen(words.begin(), words.end());
    while (words.size() < count) {
        std::string w = "p" + std::to_string(start(rng) * 4);
        const int extra = 1 + int(words.size() % 2);
        for (int k = 0; k < extra; ++k) w += "p" + std::to_string(cont(rng) | 1);
        if (seen.insert(w).second) words.push_back(w);
    }
    return words;
}

void writeArpa(const fs::path& path, std::mt19937& rng) {
    const auto words = wordList(20000, rng);
    std::uniform_real_distribution<float> prob(-6.0f, -0.5f), back(-1.0f, 0.0f);
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::ofstream out(path);
    out << "\\data\\\nngram 1=" << words.size() << "\nngram 2=200000\n\n\\1-grams:\n";
    for (const auto& w : words) out << prob(rng) << '\t' << w << '\t' << back(rng) << '\n';
    out << "\n\\2-grams:\n";
    std::set<std::pair<size_t, size_t>> pairs;
    while (pairs.size() < 200000) pairs.emplace(pick(rng), pick(rng));
    for (const auto& [a, b] : pairs) out << prob(rng) << '\t' << words[a] << '\t' << words[b] << '\n';
    out << "\n\\end\\\n";
}

std::vector<std::vector<float>> randomTable(std::mt19937& rng) {
    std::normal_distribution<float> logit(0.0f, 2.0f);
    std::vector<std::vector<float>> frames(kFrames, std::vector<float>(kTokens));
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

} // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "ctc_lm_bench";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    fs::create_directories(work);
    std::mt19937 rng(2026);

    const fs::path arpa = work / "bench.arpa";
    writeArpa(arpa, rng);
    auto t0 = std::chrono::steady_clock::now();
    const ARPALanguageModel lm = ARPALanguageModel::parse(arpa);
    const double parseMs = millisecondsSince(t0);
    size_t bigramCount = 0;
    for (const auto& [_, inner] : lm.bigrams()) bigramCount += inner.size();

    const auto vocab = vocabulary();
    const auto table = randomTable(rng);
    std::vector<double> beamMs, plainMs, greedyMs;
    std::string beamText, greedyText;
    for (int r = 0; r < runs; ++r) {
        t0 = std::chrono::steady_clock::now();
        beamText = ctcPrefixBeamSearch(table, vocab, &lm, 8, kBlank, 8, 0.5f, 1.0f);
        beamMs.push_back(millisecondsSince(t0));
        t0 = std::chrono::steady_clock::now();
        ctcPrefixBeamSearch(table, vocab, nullptr, 8, kBlank, 8, 0.5f, 1.0f);
        plainMs.push_back(millisecondsSince(t0));
        t0 = std::chrono::steady_clock::now();
        greedyText = ctcGreedyDecode(table, vocab, kBlank);
        greedyMs.push_back(millisecondsSince(t0));
    }
    const double beam = median(beamMs), greedy = median(greedyMs);
    std::printf("arpa_unigrams=%zu\narpa_bigrams=%zu\narpa_parse_ms=%.1f\n", lm.unigrams().size(), bigramCount, parseMs);
    std::printf("frames=%d\ntokens=%d\nruns=%d\n", kFrames, kTokens, runs);
    std::printf("beam_ms=%.2f\nbeam_nolm_ms=%.2f\ngreedy_ms=%.2f\nbeam_vs_greedy=%.2f\n", beam, median(plainMs), greedy,
                beam / greedy);
    std::printf("beam_text_bytes=%zu\ngreedy_text_bytes=%zu\n", beamText.size(), greedyText.size());
    fs::remove(arpa);
    return 0;
}
