// Perplexity of a fixed English paragraph under a real model folder (config.json, safetensors,
// tokenizer.json). A correct family implementation scores low; a wrong one scores near the vocabulary size.
// Usage: bench_llm_perplexity <model folder>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/LLM/LanguageModel.hpp"
#include "Platform/LLM/Tokenizer.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <model folder>\n", argv[0]);
        return 2;
    }
    const std::string paragraph =
        "The history of the printing press begins in the fifteenth century, when movable type made it possible to produce "
        "books far more quickly than scribes could copy them by hand. Within a few decades, printers had set up shops in "
        "most of the large cities of Europe, and the price of books fell sharply. More people learned to read, new ideas "
        "spread faster than ever before, and scholars could compare identical copies of the same text.";
    try {
        auto tokenizer = quill::llm::PreTrainedTokenizer::fromFolder(argv[1], true);
        auto model = quill::llm::LanguageModel::load(argv[1]);
        const auto tokens = tokenizer->encode(paragraph, true);
        auto state = model->newState();
        const auto logits = model->forward(tokens.data(), int(tokens.size()), *state, true);
        const int vocab = model->config().vocabSize;
        double nll = 0;
        for (std::size_t t = 0; t + 1 < tokens.size(); ++t) {
            const float* row = logits.data() + t * std::size_t(vocab);
            double mx = *std::max_element(row, row + vocab), sum = 0;
            for (int i = 0; i < vocab; ++i) sum += std::exp(double(row[i]) - mx);
            nll -= double(row[tokens[t + 1]]) - mx - std::log(sum);
        }
        std::printf("tokens=%zu\nperplexity=%.3f\nvocabulary=%d\n", tokens.size(), std::exp(nll / double(tokens.size() - 1)), vocab);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
