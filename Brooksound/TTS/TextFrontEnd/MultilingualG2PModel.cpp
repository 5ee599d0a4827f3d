#include "Brooksound/TTS/TextFrontEnd/MultilingualG2PModel.hpp"

#include <limits>

#include <unicode/utf8.h>

#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using namespace quill::ml;
using Error = MultilingualG2PError;
using Language = MultilingualG2PLanguage;

namespace {

struct LanguageRow {
    Language language;
    const char* raw;
    const char* female;
    const char* male;
};
constexpr std::array<LanguageRow, 9> rows{{
    {Language::americanEnglish, "eng-us", "af", "am"},
    {Language::britishEnglish, "eng-uk", "bf", "bm"},
    {Language::spanish, "spa", "ef", "em"},
    {Language::french, "fra", "ff", "fm"},
    {Language::hindi, "hin", "hf", "hm"},
    {Language::italian, "ita", "if", "im"},
    {Language::japanese, "jpn", "jf", "jm"},
    {Language::brazilianPortuguese, "por-bz", "pf", "pm"},
    {Language::mandarinChinese, "cmn", "zf", "zm"},
}};

MLMultiArrayPtr int32Array(const std::vector<std::int32_t>& ids) {
    auto array = MLMultiArray::make({1, std::int64_t(ids.size())}, MLMultiArrayDataType::int32);
    array->writeInt32(ids.data());
    return array;
}

bool isValidUtf8(const std::string& text) {
    std::int32_t i = 0;
    const std::int32_t n = std::int32_t(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

} // namespace

const std::array<Language, 9>& MultilingualG2PLanguages::allCases() {
    static const std::array<Language, 9> cases = [] {
        std::array<Language, 9> all{};
        for (std::size_t i = 0; i < rows.size(); ++i) all[i] = rows[i].language;
        return all;
    }();
    return cases;
}

std::string MultilingualG2PLanguages::rawValue(Language language) {
    for (const auto& row : rows)
        if (row.language == language) return row.raw;
    return {};
}

std::optional<Language> MultilingualG2PLanguages::fromRawValue(std::string_view raw) {
    for (const auto& row : rows)
        if (raw == row.raw) return row.language;
    return std::nullopt;
}

std::optional<Language> MultilingualG2PLanguages::fromVoiceName(std::string_view voice) {
    const auto chars = tts::characters(voice);
    if (chars.size() < 2) return std::nullopt;
    const std::string prefix = chars[0] + chars[1];
    for (const auto& row : rows)
        if (prefix == row.female || prefix == row.male) return row.language;
    return std::nullopt;
}

std::string MultilingualG2PLanguages::promptPrefix(Language language) { return "<" + rawValue(language) + ">: "; }

Error Error::modelLoadFailed(const std::string& detail) {
    return {Kind::modelLoadFailed, "Failed to load multilingual G2P CoreML model: " + detail};
}
Error Error::encoderPredictionFailed() { return {Kind::encoderPredictionFailed, "Multilingual G2P encoder prediction failed."}; }
Error Error::decoderPredictionFailed() { return {Kind::decoderPredictionFailed, "Multilingual G2P decoder prediction failed."}; }

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel* instance = new MultilingualG2PModel();
    return *instance;
}

MultilingualG2PModel::MultilingualG2PModel() : logger_(kTtsSubsystem, "MultilingualG2PModel") {}

asio::awaitable<void> MultilingualG2PModel::loadIfNeeded() {
    co_await isolated([this] { loadOnActor(); });
}

asio::awaitable<std::optional<std::vector<std::string>>> MultilingualG2PModel::phonemize(std::string word, Language language) {
    auto work = [this, &word, language] { return phonemizeOnActor(word, language); };
    co_return co_await isolated(work);
}

void MultilingualG2PModel::loadOnActor() {
    if (encoder_ && decoder_) return;
    const fs::path folder = TtsCacheDirectory::baseDirectory() / "Models" / repoFolderName(Repo::kokoro);
    const std::string encoderName = std::string(ModelNames::MultilingualG2P::encoder) + ".mlmodelc";
    const std::string decoderName = std::string(ModelNames::MultilingualG2P::decoder) + ".mlmodelc";
    std::error_code ec;
    for (const auto& name : {encoderName, decoderName})
        if (!fs::exists(folder / name, ec)) throw Error::modelLoadFailed(name + " not found at " + (folder / name).string());
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    encoder_ = MLModel::load(folder / encoderName, configuration);
    decoder_ = MLModel::load(folder / decoderName, configuration);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::vector<std::int32_t> MultilingualG2PModel::inputIds(const std::string& word, Language language) {
    const std::string prompt = MultilingualG2PLanguages::promptPrefix(language) + word;
    std::vector<std::int32_t> ids;
    ids.reserve(prompt.size());
    for (unsigned char byte : prompt) ids.push_back(std::int32_t(byte) + byteOffset);
    return ids;
}

std::optional<std::vector<std::string>> MultilingualG2PModel::decodeOutput(const std::vector<std::int64_t>& generated) {
    std::string bytes;
    for (std::int64_t id : generated)
        if (id >= byteOffset && id <= 255 + byteOffset) bytes.push_back(char(id - byteOffset));
    if (bytes.empty() || !isValidUtf8(bytes)) return std::nullopt;
    std::vector<std::string> characters;
    for (const auto& c : tts::characters(bytes)) {
        bool whitespaceOnly = true;
        for (char32_t s : tts::scalars(c)) whitespaceOnly = whitespaceOnly && tts::isHorizontalWhitespace(s);
        if (!whitespaceOnly) characters.push_back(c);
    }
    return characters;
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemizeOnActor(const std::string& word, Language language) {
    loadOnActor();
    if (!encoder_ || !decoder_) return std::nullopt;

    const auto ids = inputIds(word, language);
    auto inputArray = int32Array(ids);
    auto mask = int32Array(std::vector<std::int32_t>(ids.size(), 1));
    MLMultiArrayPtr hidden;
    try {
        MLDictionaryFeatureProvider input;
        input.set("input_ids", inputArray);
        input.set("attention_mask", mask);
        auto out = encoder_->prediction(input);
        hidden = out ? out->multiArray("last_hidden_state") : nullptr;
    } catch (const std::exception&) {
        hidden = nullptr;
    }
    if (!hidden) throw Error::encoderPredictionFailed();

    std::vector<std::int32_t> decoded{padTokenId};
    lastGenerated_.clear();
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const std::int64_t T = std::int64_t(decoded.size());
        MLMultiArrayPtr logits;
        try {
            MLDictionaryFeatureProvider input;
            input.set("decoder_input_ids", int32Array(decoded));
            input.set("encoder_hidden_states", hidden);
            input.set("encoder_attention_mask", mask);
            auto out = decoder_->prediction(input);
            logits = out ? out->multiArray("logits") : nullptr;
        } catch (const std::exception&) {
            logits = nullptr;
        }
        if (!logits || logits->rank() == 0) throw Error::decoderPredictionFailed();
        const std::int64_t best = lastPositionArgmax(*logits, T);
        if (best == eosTokenId) break;
        // An id past the 32-bit range cannot go back into the model; it ends the word.
        if (best > std::numeric_limits<std::int32_t>::max()) break;
        decoded.push_back(std::int32_t(best));
        lastGenerated_.push_back(best);
    }
    return decodeOutput(lastGenerated_);
}

} // namespace brooksound
