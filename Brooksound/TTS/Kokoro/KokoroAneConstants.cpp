#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"

#include <cstdio>
#include <utility>

namespace brooksound {

namespace {

// "<prefix>NNN" for every number of the inclusive ranges, in order.
std::vector<std::string> numberedVoices(const char* prefix, std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<std::string> out;
    for (auto [from, to] : ranges)
        for (int n = from; n <= to; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "%s%03d", prefix, n);
            out.emplace_back(name);
        }
    return out;
}

std::vector<std::string> mandarinVoices() {
    std::vector<std::string> out{"af_maple", "af_sol", "bf_vale"};
    auto female = numberedVoices("zf_", {{1, 8}, {17, 19}, {21, 24}, {26, 28}, {32, 32}, {36, 36}, {38, 40}, {42, 44},
                                         {46, 49}, {51, 51}, {59, 60}, {67, 67}, {70, 79}, {83, 88}, {90, 90}, {92, 94},
                                         {99, 99}});
    auto male = numberedVoices("zm_", {{9, 16}, {20, 20}, {25, 25}, {29, 31}, {33, 35}, {37, 37}, {41, 41}, {45, 45},
                                       {50, 50}, {52, 58}, {61, 66}, {68, 69}, {80, 82}, {89, 89}, {91, 91}, {95, 98},
                                       {100, 100}});
    out.insert(out.end(), female.begin(), female.end());
    out.insert(out.end(), male.begin(), male.end());
    return out;
}

} // namespace

const std::array<KokoroAneVariant, 5>& KokoroAneVariants::allCases() {
    static const std::array<KokoroAneVariant, 5> all{KokoroAneVariant::english, KokoroAneVariant::mandarin,
                                                     KokoroAneVariant::japanese, KokoroAneVariant::spanish,
                                                     KokoroAneVariant::french};
    return all;
}

std::string KokoroAneVariants::rawValue(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english: return "english";
    case KokoroAneVariant::mandarin: return "mandarin";
    case KokoroAneVariant::japanese: return "japanese";
    case KokoroAneVariant::spanish: return "spanish";
    case KokoroAneVariant::french: return "french";
    }
    return {};
}

std::optional<KokoroAneVariant> KokoroAneVariants::fromRawValue(std::string_view raw) {
    for (auto v : allCases())
        if (rawValue(v) == raw) return v;
    return std::nullopt;
}

Repo KokoroAneVariants::repo(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::mandarin: return Repo::kokoroAneZh;
    case KokoroAneVariant::japanese: return Repo::kokoroAneJa;
    default: return Repo::kokoroAne;
    }
}

std::string KokoroAneVariants::defaultVoice(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english: return KokoroAneConstants::defaultEnglishVoice;
    case KokoroAneVariant::mandarin: return KokoroAneConstants::defaultMandarinVoice;
    case KokoroAneVariant::japanese: return KokoroAneConstants::defaultJapaneseVoice;
    case KokoroAneVariant::spanish: return KokoroAneConstants::defaultSpanishVoice;
    case KokoroAneVariant::french: return KokoroAneConstants::defaultFrenchVoice;
    }
    return {};
}

const std::vector<std::string>& KokoroAneVariants::availableVoices(KokoroAneVariant variant) {
    static const std::vector<std::string> english{
        "af_alloy",   "af_aoede",   "af_bella",    "af_heart",    "af_jessica",  "af_kore",    "af_nicole",
        "af_nova",    "af_river",   "af_sarah",    "af_sky",      "am_adam",     "am_echo",    "am_eric",
        "am_fenrir",  "am_liam",    "am_michael",  "am_onyx",     "am_puck",     "am_santa",   "bf_alice",
        "bf_emma",    "bf_isabella", "bf_lily",    "bm_daniel",   "bm_fable",    "bm_george",  "bm_lewis",
        "ef_dora",    "em_alex",    "em_santa",    "ff_siwis",    "hf_alpha",    "hf_beta",    "hm_omega",
        "hm_psi",     "if_sara",    "im_nicola",   "jf_alpha",    "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
        "jm_kumo",    "pf_dora",    "pm_alex",     "pm_santa",    "zf_xiaobei",  "zf_xiaoni",  "zf_xiaoxiao",
        "zf_xiaoyi",  "zm_yunjian", "zm_yunxi",    "zm_yunxia",   "zm_yunyang"};
    static const std::vector<std::string> mandarin = mandarinVoices();
    static const std::vector<std::string> japanese{"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"};
    static const std::vector<std::string> spanish{"ef_dora", "em_alex", "em_santa"};
    static const std::vector<std::string> french{"ff_siwis"};
    switch (variant) {
    case KokoroAneVariant::english: return english;
    case KokoroAneVariant::mandarin: return mandarin;
    case KokoroAneVariant::japanese: return japanese;
    case KokoroAneVariant::spanish: return spanish;
    case KokoroAneVariant::french: return french;
    }
    return english;
}

bool KokoroAneVariants::hasOwnRepository(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::mandarin || variant == KokoroAneVariant::japanese;
}

const std::array<KokoroAneStage, 7>& KokoroAneStages::allCases() {
    static const std::array<KokoroAneStage, 7> all{KokoroAneStage::albert,  KokoroAneStage::postAlbert,
                                                   KokoroAneStage::alignment, KokoroAneStage::prosody,
                                                   KokoroAneStage::noise,   KokoroAneStage::vocoder,
                                                   KokoroAneStage::tail};
    return all;
}

std::string KokoroAneStages::rawValue(KokoroAneStage stage) {
    switch (stage) {
    case KokoroAneStage::albert: return "albert";
    case KokoroAneStage::postAlbert: return "postAlbert";
    case KokoroAneStage::alignment: return "alignment";
    case KokoroAneStage::prosody: return "prosody";
    case KokoroAneStage::noise: return "noise";
    case KokoroAneStage::vocoder: return "vocoder";
    case KokoroAneStage::tail: return "tail";
    }
    return {};
}

std::optional<KokoroAneStage> KokoroAneStages::fromRawValue(std::string_view raw) {
    for (auto s : allCases())
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::string KokoroAneStages::modelFileName(KokoroAneStage stage) {
    switch (stage) {
    case KokoroAneStage::albert: return "KokoroAlbert.mlmodelc";
    case KokoroAneStage::postAlbert: return "KokoroPostAlbert.mlmodelc";
    case KokoroAneStage::alignment: return "KokoroAlignment.mlmodelc";
    case KokoroAneStage::prosody: return "KokoroProsody_v2.mlmodelc";
    case KokoroAneStage::noise: return "KokoroNoise_v2.mlmodelc";
    case KokoroAneStage::vocoder: return "KokoroVocoder.mlmodelc";
    case KokoroAneStage::tail: return "KokoroTail_v2.mlmodelc";
    }
    return {};
}

// ---- errors ----

KokoroAneError KokoroAneError::modelNotLoaded(const std::string& name) {
    return {Kind::modelNotLoaded, "KokoroAne model '" + name + "' not loaded. Call initialize() first."};
}
KokoroAneError KokoroAneError::downloadFailed(const std::string& text) {
    return {Kind::downloadFailed, "KokoroAne download failed: " + text};
}
KokoroAneError KokoroAneError::vocabMissing(const std::filesystem::path& url) {
    return {Kind::vocabMissing, "KokoroAne vocab.json not found at " + url.string() + "."};
}
KokoroAneError KokoroAneError::vocabParseFailed(const std::filesystem::path& url, const std::string& reason) {
    return {Kind::vocabParseFailed, "KokoroAne vocab.json at " + url.string() + " is malformed: " + reason};
}
KokoroAneError KokoroAneError::voicePackMissing(const std::filesystem::path& url) {
    return {Kind::voicePackMissing, "KokoroAne voice pack not found at " + url.string() + "."};
}
KokoroAneError KokoroAneError::voiceNotFound(const std::string& voice, KokoroAneVariant variant,
                                             const std::vector<std::string>& available) {
    std::string joined;
    for (size_t i = 0; i < available.size(); ++i) joined += (i ? ", " : "") + available[i];
    return {Kind::voiceNotFound, "KokoroAne voice '" + voice + "' is not available for the " +
                                     KokoroAneVariants::rawValue(variant) + " variant. Available: " + joined};
}
KokoroAneError KokoroAneError::invalidVoicePack(const std::string& text) {
    return {Kind::invalidVoicePack, "KokoroAne voice pack is invalid: " + text};
}
KokoroAneError KokoroAneError::phonemeSequenceTooLong(int count) {
    return {Kind::phonemeSequenceTooLong,
            "KokoroAne phoneme sequence has " + std::to_string(count) + " characters (max 510)."};
}
KokoroAneError KokoroAneError::inputProcessingFailed(const std::string& text) {
    return {Kind::inputProcessingFailed, "KokoroAne input processing failed: " + text};
}
KokoroAneError KokoroAneError::acousticFramesExceedCap(int have, int cap) {
    return {Kind::acousticFramesExceedCap, "KokoroAne PostAlbert produced T_a=" + std::to_string(have) +
                                               " frames > MAX_FRAMES=" + std::to_string(cap) + ". Chunk the input."};
}
KokoroAneError KokoroAneError::predictionFailed(const std::string& stage, const std::exception& underlying) {
    return predictionFailed(stage, std::string(underlying.what()));
}
KokoroAneError KokoroAneError::predictionFailed(const std::string& stage, const std::string& underlyingDescription) {
    return {Kind::predictionFailed, "KokoroAne stage '" + stage + "' failed: " + underlyingDescription};
}
KokoroAneError KokoroAneError::unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                     const std::string& got) {
    return {Kind::unexpectedOutputShape, "KokoroAne stage '" + stage + "' returned unexpected shape (expected " +
                                             expected + ", got " + got + ")."};
}
KokoroAneError KokoroAneError::nonFiniteModelOutput(const std::string& stage, const std::string& output) {
    // The platform note names our model runtime, not a foreign one.
    return {Kind::nonFiniteModelOutput, "KokoroAne stage '" + stage + "' returned non-finite values in '" + output +
                                            "'. The model runtime mis-executed the model on this system."};
}
KokoroAneError KokoroAneError::audioConversionFailed(const std::string& text) {
    return {Kind::audioConversionFailed, "KokoroAne audio conversion failed: " + text};
}

} // namespace brooksound
