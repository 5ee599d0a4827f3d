#include "Brooksound/Models/ModelNames.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace brooksound::ModelNames {
namespace {

NameSet compiledSet(std::initializer_list<const char*> bases) {
    NameSet out;
    for (const char* b : bases) out.insert(compiled(b));
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string trimLower(std::string s) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && isSpace(s.back())) s.pop_back();
    size_t b = 0;
    while (b < s.size() && isSpace(s[b])) ++b;
    s.erase(0, b);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

const NameSet& kokoroModels() {
    static const NameSet set(std::begin(KokoroAne::models), std::end(KokoroAne::models));
    return set;
}

} // namespace

// ASR

std::string ASR::encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
    case ParakeetEncoderPrecision::int8: return encoderFile;
    case ParakeetEncoderPrecision::int8V2: return encoderV2File;
    case ParakeetEncoderPrecision::int4: return encoderInt4File;
    }
    return encoderFile;
}

NameSet ASR::requiredModelNames(ParakeetEncoderPrecision precision) {
    return {preprocessorFile, encoderFileName(precision), decoderFile, jointV3File};
}

NameSet SenseVoice::requiredModelNames(const std::optional<std::string>& precision) {
    std::string model = compiled(SenseVoice::model);
    if (precision == "int8") model = compiled(modelInt8);
    else if (precision == "fp32") model = compiled(modelFp32);
    return {compiled(preprocessor), model};
}

NameSet Canary::requiredModelNames(CanaryPrecision precision) {
    std::string encoder, decoder;
    switch (precision) {
    case CanaryPrecision::fp16: encoder = "Encoder.mlmodelc"; decoder = "Decoder.mlmodelc"; break;
    case CanaryPrecision::int4: encoder = compiled(encoderInt4); decoder = compiled(decoderInt4); break;
    case CanaryPrecision::int8: encoder = compiled(encoderInt8); decoder = compiled(decoderInt8); break;
    }
    return {compiled(preprocessor), compiled(projection), encoder, decoder, vocabularyFile};
}

// LocalVQE

std::string LocalVQE::identifier(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(variant == LocalVqeVariant::v13 ? "v1.3" : "v1.2") + "-" +
           (chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms");
}

std::string LocalVQE::fileName(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(variant == LocalVqeVariant::v13 ? "localvqe-v1.3-4.8M" : "localvqe-v1.2-1.3M") + "-" +
           (chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms") + kCompiledExtension;
}

NameSet LocalVQE::allFileNames() {
    NameSet out;
    for (auto v : {LocalVqeVariant::v13, LocalVqeVariant::v12})
        for (auto c : {LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms}) out.insert(fileName(v, c));
    return out;
}

NameSet LocalVQE::requiredModelNames(const std::optional<std::string>& variant) {
    if (variant) {
        for (auto v : {LocalVqeVariant::v13, LocalVqeVariant::v12})
            for (auto c : {LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms})
                if (identifier(v, c) == *variant) return {fileName(v, c)};
    }
    return allFileNames();
}

// Parakeet unified

std::string ParakeetUnified::encoderFileName(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? "parakeet_unified_encoder_int8.mlmodelc"
                                                      : "parakeet_unified_encoder.mlmodelc";
}

std::string ParakeetUnified::streamingEncoderFileName(UnifiedEncoderPrecision precision, std::string_view context) {
    return "parakeet_unified_encoder_streaming_" + std::string(context) +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8" : "") + kCompiledExtension;
}

NameSet ParakeetUnified::requiredModelNames(const std::optional<std::string>& variant) {
    NameSet out = {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
                   "vocab.json", "metadata.json"};
    if (variant && startsWith(*variant, "offline"))
        out.insert(encoderFileName(endsWith(*variant, "fp16") ? UnifiedEncoderPrecision::fp16 : UnifiedEncoderPrecision::int8));
    return out;
}

// Sortformer

std::string Sortformer::baseName(Variant variant) {
    switch (variant) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerVadivuLow_v2";
    case Variant::balancedV2_1: return "SortformerVadivuLow_v2.1";
    case Variant::highContextV2: return "SortformerVadivuHigh_v2";
    case Variant::highContextV2_1: return "SortformerVadivuHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
    }
    return "Sortformer_v2.1";
}

std::string Sortformer::rawValue(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}

std::string Sortformer::precisionFolder(ModelPrecision precision) { return "v3/" + rawValue(precision); }

std::string Sortformer::fileName(Variant variant, ModelPrecision precision) {
    return precisionFolder(precision) + "/" + baseName(variant) + kCompiledExtension;
}

std::string Sortformer::offlineFileName(ModelPrecision precision) {
    return precisionFolder(precision) + "/" + offlineBaseName + kCompiledExtension;
}

NameSet Sortformer::allFileNames() {
    NameSet out;
    for (int v = 0; v <= int(Variant::efficientV2_1); ++v) out.insert(fileName(Variant(v), ModelPrecision::fp16));
    return out;
}

// LS-EEND

std::string LSEEND::description(Variant variant) {
    switch (variant) {
    case Variant::ami: return "ls_eend_ami";
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
    }
    return "ls_eend_dih3";
}

std::string LSEEND::description(StepSize step) { return std::to_string(int(step) * 100) + "ms"; }

std::optional<LSEEND::StepSize> LSEEND::stepSizeFromRawValue(int raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return StepSize(raw);
}

Repo LSEEND::repo(Variant variant) {
    switch (variant) {
    case Variant::ami: return Repo::lseendAmi;
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

std::string LSEEND::modelName(StepSize step, Variant variant) { return description(variant) + "_" + description(step); }

std::string LSEEND::fileName(StepSize step, Variant variant) {
    return description(step) + "/" + modelName(step, variant) + kCompiledExtension;
}

std::vector<std::string> LSEEND::requiredFileNames(Variant variant, StepSize step) { return {fileName(step, variant)}; }

std::vector<std::string> LSEEND::defaultFileNames() { return {fileName(defaultStepSize, defaultVariant)}; }

NameSet LSEEND::allFileNames() {
    NameSet out;
    for (int v = 0; v <= int(Variant::dihard3); ++v)
        for (int s = 1; s <= 5; ++s) out.insert(fileName(StepSize(s), Variant(v)));
    return out;
}

// PocketTTS

std::string PocketTTS::flowlmStepFileName(Precision precision) {
    return precision == Precision::standard ? "flowlm_step.mlmodelc" : "flowlm_stepv2.mlmodelc";
}

NameSet PocketTTS::requiredModelNames(Precision precision, Placement placement) {
    switch (placement) {
    case Placement::split:
        return {"cond_prefill.mlmodelc", flowlmStepFileName(precision), "flow_decoder_fused.mlmodelc",
                "mimi_decoder.mlmodelc", constantsFile};
    case Placement::neuralEngine:
        return {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                "mimi_decoder.mlmodelc", constantsFile};
    case Placement::stateful:
        return {"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", constantsFile};
    }
    return {};
}

// StyleTTS2

NameSet StyleTTS2::baseFileNames() {
    NameSet out;
    for (const char* b : bases) out.insert(compiled(b));
    return out;
}

NameSet StyleTTS2::bucketFileNames(int tokenCount) {
    if (tokenCount != 64 && tokenCount != 128 && tokenCount != 256) return {};
    std::string t = "_t" + std::to_string(tokenCount);
    return {"bert_fp16" + t + kCompiledExtension, "fused_diffusion_sampler_fp16" + t + kCompiledExtension};
}

// Supertonic 3

std::string Supertonic3::vectorEstimatorName(const std::optional<std::string>& suffix, int lengthBucket,
                                             bool omitLengthBucket) {
    std::string name = "VectorEstimator";
    if (!omitLengthBucket) name += "_L" + std::to_string(lengthBucket);
    if (suffix) name += "_" + *suffix;
    return name;
}

std::string Supertonic3::vectorEstimatorFileName(const std::optional<std::string>& suffix, int lengthBucket,
                                                 bool omitLengthBucket) {
    if (!suffix && omitLengthBucket) return "VectorEstimator.mlmodelc";
    return std::string(variantsFolder) + "/" + vectorEstimatorName(suffix, lengthBucket, omitLengthBucket) +
           kCompiledExtension;
}

NameSet Supertonic3::requiredModelNames(const std::optional<std::string>& variant) {
    NameSet out = {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", configFile,
                   unicodeIndexerFile};
    if (variant && startsWith(*variant, "dyn-")) {
        out.insert(vectorEstimatorFileName(variant->substr(4), 0, true));
    } else if (variant && startsWith(*variant, "ane-")) {
        for (int bucket : lengthBuckets) out.insert(vectorEstimatorFileName(variant->substr(4), bucket, false));
    } else {
        out.insert("VectorEstimator.mlmodelc");
    }
    return out;
}

// Cadenza

std::string Cadenza::synthesizerFileName(int capacity) {
    return "synthesizer_f" + std::to_string(capacity) + kCompiledExtension;
}

// LuxTTS

std::optional<std::string> LuxTts::variantFromEnvironment() {
    const char* raw = std::getenv("BROOKSOUND_LUXTTS_VARIANT");
    if (!raw) return std::nullopt;
    std::string v = trimLower(raw);
    if (v == "gpu" || v == "ane") return v;
    return std::nullopt;
}

std::string LuxTts::textEncoderFileName(std::string_view variant) { return std::string(variant) + "/TextEncoder.mlmodelc"; }
std::string LuxTts::decoderFileName(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }

NameSet LuxTts::requiredModelNames(const std::optional<std::string>& variant) {
    std::string v = variant ? *variant : variantFromEnvironment().value_or("gpu");
    return {textEncoderFileName(v), decoderFileName(v), vocoder282File, vocoder555File, tokensFile, configFile};
}

// Cohere

NameSet CohereTranscribe::requiredModelNames() { return {compiled(encoder), compiled(decoderV2), vocabularyFile}; }
NameSet CohereTranscribe::firstGenerationModelNames() { return {compiled(encoder), compiled(decoder), vocabularyFile}; }

// Kokoro ANE

NameSet KokoroAne::requiredModelNames(const std::vector<std::string>& languageFiles) {
    NameSet out = kokoroModels();
    out.insert(languageFiles.begin(), languageFiles.end());
    return out;
}

// Chatterbox Nano

NameSet ChatterboxNano::requiredModelNames(OutputCapacity capacity) {
    if (capacity == OutputCapacity::extended)
        return {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"};
    return {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
            "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"};
}

// The table

NameSet requiredModelNames(Repo repo, const std::optional<std::string>& variant) {
    switch (repo) {
    case Repo::zelS1Forms: return {compiled(ZelS1Forms::model)};
    case Repo::vad: return {compiled(VAD::model)};
    case Repo::localVqe: return LocalVQE::requiredModelNames(variant);
    case Repo::parakeetV3: {
        auto precision = variant ? parakeetEncoderPrecisionFromRawValue(*variant) : std::nullopt;
        return ASR::requiredModelNames(precision.value_or(ParakeetEncoderPrecision::int8));
    }
    case Repo::parakeetRedux:
    case Repo::parakeetUltra:
    case Repo::quaver2:
        return {ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointV3File};
    case Repo::parakeetV2: return {ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointFile};
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b:
        return compiledSet({CTC::melSpectrogram, CTC::audioEncoder});
    case Repo::senseVoiceSmall: return SenseVoice::requiredModelNames(variant);
    case Repo::campPlus: return compiledSet({CampPlus::preprocessor, CampPlus::model});
    case Repo::fsmnVad: return compiledSet({FsmnVad::preprocessor, FsmnVad::model});
    case Repo::paraformerLargeZh: {
        NameSet out;
        for (const char* b : ParaformerZh::bases) out.insert(compiled(b));
        return out;
    }
    case Repo::parakeetJa: return compiledSet({TDTJa::preprocessor, TDTJa::encoder, TDTJa::decoder, TDTJa::joint});
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280: {
        NameSet out = compiledSet({ParakeetEOU::encoder, ParakeetEOU::decoder, ParakeetEOU::joint});
        out.insert(ParakeetEOU::vocabularyFile);
        return out;
    }
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560:
        return {"preprocessor.mlmodelc", NemotronStreaming::encoderInt8File, "decoder.mlmodelc", "joint.mlmodelc",
                NemotronStreaming::decoderJointFile, NemotronStreaming::tokenizerFile, NemotronStreaming::metadataFile};
    case Repo::parakeetUnified: return ParakeetUnified::requiredModelNames(variant);
    case Repo::nemotronMultilingual:
        return {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"};
    case Repo::diarizer:
        if (variant == "offline") {
            NameSet out = compiledSet({OfflineDiarizer::segmentation, OfflineDiarizer::fbank,
                                       OfflineDiarizer::embedding, OfflineDiarizer::pldaRho});
            out.insert(OfflineDiarizer::pldaParameters);
            return out;
        }
        return compiledSet({Diarizer::segmentation, Diarizer::embedding});
    case Repo::kokoro: return {compiled(G2P::encoder), compiled(G2P::decoder), G2P::vocabularyFile};
    case Repo::kokoroAne: return KokoroAne::requiredModelNames({KokoroAne::vocabularyFile, KokoroAne::defaultVoiceFile});
    case Repo::kokoroAneZh:
        return KokoroAne::requiredModelNames(
            {KokoroAne::vocabularyFile, KokoroAne::mandarinVoiceFile, KokoroAne::mandarinPolyphoneModel});
    case Repo::kokoroAneJa:
        return KokoroAne::requiredModelNames({KokoroAne::vocabularyFile, KokoroAne::japaneseVoiceFile});
    case Repo::sortformer:
        if (variant) return {*variant};
        return Sortformer::allFileNames();
    case Repo::nemotron3Diarization:
        if (variant) return {*variant};
        return {Nemotron3::silenceEmbeddingFile, Nemotron3::preEncodeProjectionFile};
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3:
        if (variant) return {*variant + kCompiledExtension};
        return LSEEND::allFileNames();
    case Repo::pocketTts:
        return PocketTTS::requiredModelNames(PocketTTS::Precision::standard, PocketTTS::Placement::split);
    case Repo::multilingualG2p: return compiledSet({MultilingualG2P::encoder, MultilingualG2P::decoder});
    case Repo::parakeetTdtCtc110m: return {ASR::preprocessorFile, ASR::decoderFile, ASR::jointFile};
    case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModelNames();
    case Repo::canary1bV2: {
        CanaryPrecision precision = CanaryPrecision::int4;
        if (variant == "fp16") precision = CanaryPrecision::fp16;
        else if (variant == "int8") precision = CanaryPrecision::int8;
        return Canary::requiredModelNames(precision);
    }
    case Repo::styletts2:
        if (variant == "all") {
            NameSet out = StyleTTS2::baseFileNames();
            for (int t : {64, 128, 256}) {
                auto b = StyleTTS2::bucketFileNames(t);
                out.insert(b.begin(), b.end());
            }
            return out;
        }
        if (variant == "t64") return StyleTTS2::bucketFileNames(64);
        if (variant == "t128") return StyleTTS2::bucketFileNames(128);
        if (variant == "t256") return StyleTTS2::bucketFileNames(256);
        return StyleTTS2::baseFileNames();
    case Repo::supertonic3: return Supertonic3::requiredModelNames(variant);
    case Repo::neuTts: return {NeuTts::prefillFile, NeuTts::decodeFile, NeuTts::codecFile};
    case Repo::luxtts: return LuxTts::requiredModelNames(variant);
    case Repo::cadenzaMicro:
    case Repo::cadenzaNano: {
        NameSet out = {Cadenza::encoderFile};
        for (int c : Cadenza::capacities) out.insert(Cadenza::synthesizerFileName(c));
        return out;
    }
    case Repo::chatterbox: return NameSet(std::begin(Chatterbox::models), std::end(Chatterbox::models));
    case Repo::chatterboxNano:
        return ChatterboxNano::requiredModelNames(variant == "extended" ? ChatterboxNano::OutputCapacity::extended
                                                                        : ChatterboxNano::OutputCapacity::standard);
    }
    return {};
}

} // namespace brooksound::ModelNames
