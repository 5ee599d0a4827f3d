#include "Brooksound/TTS/Kokoro/KokoroAneMandarin.hpp"

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Shared/NemoTextNormalizer.hpp"

namespace brooksound {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger* instance = new AppLogger("KokoroAne");
    return *instance;
}

} // namespace

std::shared_ptr<MandarinG2pwModel> KokoroAneMandarin::loadPolyphoneModel(const fs::path& g2pwFolder) {
    MandarinBertTokenizer tokenizer = MandarinBertTokenizer::load(g2pwFolder / KokoroAneConstants::g2pwVocabFile);
    MandarinPolyphoneCatalog catalog = MandarinPolyphoneCatalog::load(g2pwFolder / KokoroAneConstants::polyphonicCharsFile);
    quill::ml::MLModelConfiguration configuration;
    configuration.computeUnits = quill::ml::MLComputeUnits::cpuAndNeuralEngine;  // recorded; runs on the CPU
    auto model = quill::ml::MLModel::load(g2pwFolder / KokoroAneConstants::g2pwModelFile, configuration);
    return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                               KokoroAneConstants::g2pwMaxLength);
}

MandarinG2P KokoroAneMandarin::loadFrontEnd(const fs::path& assetsFolder, const fs::path& g2pwFolder,
                                           const MandarinCustomLexicon& customLexicon) {
    MandarinPinyinDict dict = MandarinPinyinDict::load(assetsFolder / KokoroAneConstants::pinyinSingleFile,
                                                       assetsFolder / KokoroAneConstants::pinyinPhrasesFile);
    std::optional<MandarinJiebaHmm> hmm;
    try {
        hmm = MandarinJiebaHmm{MandarinJiebaHmmTables::load(assetsFolder)};
    } catch (const std::exception& e) {
        logger().warning(std::string(e.what()));
    }
    std::shared_ptr<MandarinG2pwModel> g2pw;
    try {
        g2pw = loadPolyphoneModel(g2pwFolder);
    } catch (const std::exception& e) {
        logger().warning(std::string("g2pW load failed (") + e.what() + ") — Mandarin G2P will run dict-only");
    }
    logger().info("Loaded Mandarin G2P (phrases=" + std::to_string(dict.phrases.size()) +
                  ", singles=" + std::to_string(dict.singles.size()) + ", jieba=" + (hmm ? "true" : "false") +
                  ", g2pw=" + (g2pw ? "true" : "false") + ")");
    MandarinG2P frontEnd(std::move(dict), std::move(hmm), std::move(g2pw));
    frontEnd.customLexicon = customLexicon;
    return frontEnd;
}

asio::awaitable<std::optional<std::string>> KokoroAneMandarin::phonemes(const MandarinG2P& frontEnd, std::string text) {
    std::string normalized = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::mandarin);
    if (!MandarinG2P::containsHan(normalized)) co_return std::nullopt;
    co_return co_await frontEnd.phonemize(std::move(normalized));
}

} // namespace brooksound
