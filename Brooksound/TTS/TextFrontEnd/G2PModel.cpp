#include "Brooksound/TTS/TextFrontEnd/G2PModel.hpp"

#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/StringUtils.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using namespace quill::ml;
using Error = G2PModel::G2PModelError;

G2PModel::G2PModelError G2PModel::G2PModelError::vocabLoadFailed(const std::string& detail) {
    return {Kind::vocabLoadFailed, "Failed to load G2P g2p_vocab.json: " + detail};
}
G2PModel::G2PModelError G2PModel::G2PModelError::modelLoadFailed(const std::string& detail) {
    return {Kind::modelLoadFailed, "Failed to load G2P CoreML model: " + detail};
}
G2PModel::G2PModelError G2PModel::G2PModelError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, "G2P encoder prediction failed."};
}
G2PModel::G2PModelError G2PModel::G2PModelError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, "G2P decoder prediction failed."};
}

namespace {

bool fitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// An id the models receive: a JSON integer within the signed 32-bit range.
std::int64_t modelId(const nlohmann::json& value, const std::string& what) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        throw Error::vocabLoadFailed(what + " is outside the 32-bit id range");
    const std::int64_t v = value.get<std::int64_t>();
    if (!fitsInt32(v)) throw Error::vocabLoadFailed(what + " is outside the 32-bit id range");
    return v;
}

MLMultiArrayPtr int32Array(const std::vector<std::int64_t>& ids) {
    auto array = MLMultiArray::make({1, std::int64_t(ids.size())}, MLMultiArrayDataType::int32);
    std::vector<std::int32_t> values(ids.begin(), ids.end());
    array->writeInt32(values.data());
    return array;
}

} // namespace

G2PModel& G2PModel::shared() {
    static G2PModel* instance = new G2PModel();
    return *instance;
}

G2PModel::G2PModel() : logger_(kTtsSubsystem, "G2PModel") {}

asio::awaitable<void> G2PModel::loadIfNeeded() {
    co_await isolated([this] { loadOnActor(); });
}

asio::awaitable<std::optional<std::vector<std::string>>> G2PModel::phonemize(std::string word) {
    auto work = [this, &word] { return phonemizeOnActor(word); };
    co_return co_await isolated(work);
}

void G2PModel::loadOnActor() {
    if (graphemeToId_ && encoder_ && decoder_) return;
    const fs::path folder = TtsCacheDirectory::baseDirectory() / "Models" / repoFolderName(Repo::kokoro);
    const fs::path vocabFile = folder / ModelNames::G2P::vocabularyFile;
    std::error_code ec;
    if (!fs::exists(vocabFile, ec)) throw Error::vocabLoadFailed("g2p_vocab.json not found at " + vocabFile.string());

    std::ifstream in(vocabFile, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot read", vocabFile, std::error_code(errno, std::generic_category()));
    std::stringstream buffer;
    buffer << in.rdbuf();
    const nlohmann::json root = nlohmann::json::parse(buffer.str());

    const auto invalid = [] { return Error::vocabLoadFailed("invalid JSON structure"); };
    if (!root.is_object() || !root.contains("grapheme_to_id") || !root.contains("id_to_phoneme")) throw invalid();
    const auto& graphemes = root.at("grapheme_to_id");
    const auto& phonemes = root.at("id_to_phoneme");
    if (!graphemes.is_object() || !phonemes.is_object()) throw invalid();
    for (const auto& [key, value] : graphemes.items())
        if (!value.is_number_integer()) throw invalid();
    for (const auto& [key, value] : phonemes.items())
        if (!value.is_string()) throw invalid();

    std::map<std::string, std::int64_t> graphemeToId;
    for (const auto& [key, value] : graphemes.items()) {
        const auto clusters = StringUtils::characters(key);
        if (clusters.size() != 1) continue;  // longer and empty keys are not characters
        graphemeToId[clusters[0]] = modelId(value, "grapheme_to_id entry \"" + key + "\"");
    }
    std::map<std::int64_t, std::string> idToPhoneme;
    for (const auto& [key, value] : phonemes.items())
        if (auto id = tts::parseInteger(key)) idToPhoneme[*id] = value.get<std::string>();
    std::int64_t bos = 1, eos = 2, unk = 3;
    for (auto [name, target] : {std::pair{"bos_token_id", &bos}, {"eos_token_id", &eos}, {"unk_token_id", &unk}})
        if (root.contains(name) && root.at(name).is_number_integer()) *target = modelId(root.at(name), name);

    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    bosTokenId_ = bos;
    eosTokenId_ = eos;
    unkTokenId_ = unk;
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    const fs::path encoderPath = folder / (std::string(ModelNames::G2P::encoder) + ".mlmodelc");
    const fs::path decoderPath = folder / (std::string(ModelNames::G2P::decoder) + ".mlmodelc");
    if (!fs::exists(encoderPath, ec))
        throw Error::modelLoadFailed("G2PEncoder.mlmodelc not found at " + encoderPath.string());
    if (!fs::exists(decoderPath, ec))
        throw Error::modelLoadFailed("G2PDecoder.mlmodelc not found at " + decoderPath.string());
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    encoder_ = MLModel::load(encoderPath, configuration);
    decoder_ = MLModel::load(decoderPath, configuration);
    logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemizeOnActor(const std::string& word) {
    loadOnActor();
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    std::vector<std::int64_t> inputIds{bosTokenId_};
    for (const auto& character : StringUtils::characters(word)) {
        auto it = graphemeToId_->find(character);
        inputIds.push_back(it == graphemeToId_->end() ? unkTokenId_ : it->second);
    }
    inputIds.push_back(eosTokenId_);

    MLMultiArrayPtr hidden;
    try {
        auto out = encoder_->prediction(MLDictionaryFeatureProvider{{"input_ids", int32Array(inputIds)}});
        hidden = out ? out->multiArray("encoder_hidden_states") : nullptr;
    } catch (const std::exception&) {
        hidden = nullptr;
    }
    if (!hidden) throw Error::encoderPredictionFailed();

    std::vector<std::int64_t> decoded{bosTokenId_};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const std::int64_t T = std::int64_t(decoded.size());
        std::vector<std::int64_t> positions(static_cast<size_t>(T));
        for (std::int64_t k = 0; k < T; ++k) positions[size_t(k)] = k + 2;
        auto mask = MLMultiArray::make({1, T, T}, MLMultiArrayDataType::float32);
        float* m = mask->data<float>();
        for (std::int64_t r = 0; r < T; ++r)
            for (std::int64_t c = 0; c < T; ++c) m[r * T + c] = r < c ? -10000.0f : 0.0f;
        MLDictionaryFeatureProvider input;
        input.set("decoder_input_ids", int32Array(decoded));
        input.set("encoder_hidden_states", hidden);
        input.set("position_ids", int32Array(positions));
        input.set("causal_mask", mask);
        MLMultiArrayPtr logits;
        try {
            auto out = decoder_->prediction(input);
            logits = out ? out->multiArray("logits") : nullptr;
        } catch (const std::exception&) {
            logits = nullptr;
        }
        if (!logits || logits->rank() == 0) throw Error::decoderPredictionFailed();
        const std::int64_t best = lastPositionArgmax(*logits, T);
        if (best == eosTokenId_) break;
        decoded.push_back(best);
    }

    std::vector<std::string> symbols;
    for (std::int64_t id : decoded) {
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        if (auto it = idToPhoneme_->find(id); it != idToPhoneme_->end()) symbols.push_back(it->second);
    }
    if (symbols.empty()) return std::nullopt;
    return symbols;
}

} // namespace brooksound
