#include "Brooksound/Vocabulary/CtcModels.hpp"
#include "Brooksound/Vocabulary/CtcTokenizer.hpp"
#include "Brooksound/Vocabulary/CustomVocabulary.hpp"

namespace brooksound {

asio::awaitable<std::pair<CustomVocabularyContext, CtcModels>> CustomVocabularyContext::loadWithCtcTokenization(
    std::string path, CtcModelVariant variant) {
    auto directory = co_await CtcModels::download(std::nullopt, variant, false);
    auto models = co_await CtcModels::load(directory, variant);
    const CustomVocabularyContext loaded = load(std::filesystem::path(path));
    auto tokenizer = co_await CtcTokenizer::load(CtcModels::defaultCacheDirectory(variant));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : loaded.terms) {
        auto ids = tokenizer->encode(term.text);
        if (ids.empty()) continue;
        terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
    }
    CustomVocabularyContext context(std::move(terms), loaded.alpha, loaded.minCtcScore, loaded.minSimilarity,
                                    loaded.minCombinedConfidence, loaded.minTermLength);
    co_return std::make_pair(std::move(context), std::move(models));
}

} // namespace brooksound
