#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Brooksound/Models/Repo.hpp"

namespace brooksound {

using NameSet = std::set<std::string>;

// The one place where the files of every model are spelled. Names are relative paths inside a
// repository's cache folder; ".mlmodelc" names are compiled model folders.
namespace ModelNames {

inline constexpr const char* kCompiledExtension = ".mlmodelc";
inline std::string compiled(std::string_view base) { return std::string(base) + kCompiledExtension; }

namespace ZelS1Forms {
inline constexpr const char* model = "zel_s1_forms_fp16_options32";
}
namespace Diarizer {
inline constexpr const char* segmentation = "pyannote_segmentation";
inline constexpr const char* embedding = "wespeaker_v2";
}
namespace OfflineDiarizer {
inline constexpr const char* segmentation = "Segmentation";
inline constexpr const char* fbank = "FBank";
inline constexpr const char* embedding = "Embedding";
inline constexpr const char* pldaRho = "PldaRho";
inline constexpr const char* pldaParameters = "plda-parameters.json";
}
namespace ASR {
inline constexpr const char* preprocessor = "Preprocessor";
inline constexpr const char* encoder = "Encoder";
inline constexpr const char* decoder = "Decoder";
inline constexpr const char* joint = "JointDecision";
inline constexpr const char* ctcHead = "CtcHead";
inline constexpr const char* preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr const char* encoderFile = "Encoder.mlmodelc";
inline constexpr const char* decoderFile = "Decoder.mlmodelc";
inline constexpr const char* jointFile = "JointDecision.mlmodelc";
inline constexpr const char* jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr const char* encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr const char* encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr const char* ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr const char* vocabularyFile = "parakeet_vocab.json";
std::string encoderFileName(ParakeetEncoderPrecision precision);
NameSet requiredModelNames(ParakeetEncoderPrecision precision);
}
namespace CTC {
inline constexpr const char* melSpectrogram = "MelSpectrogram";
inline constexpr const char* audioEncoder = "AudioEncoder";
inline constexpr const char* vocabularyFile = "vocab.json";
}
namespace SenseVoice {
inline constexpr const char* preprocessor = "SenseVoicePreprocessor";
inline constexpr const char* model = "SenseVoiceSmall";
inline constexpr const char* modelInt8 = "SenseVoiceSmall_int8";
inline constexpr const char* modelFp32 = "SenseVoiceSmall_fp32";
inline constexpr const char* vocabularyFile = "vocab.json";
NameSet requiredModelNames(const std::optional<std::string>& precision);
}
namespace CampPlus {
inline constexpr const char* preprocessor = "CamPlusPreprocessor";
inline constexpr const char* model = "CamPlusPlus";
}
namespace FsmnVad {
inline constexpr const char* preprocessor = "FsmnVadPreprocessor";
inline constexpr const char* model = "FsmnVad";
}
enum class CanaryPrecision { int4, fp16, int8 };
namespace Canary {
inline constexpr const char* preprocessor = "Preprocessor";
inline constexpr const char* projection = "Projection";
inline constexpr const char* encoderInt4 = "EncoderInt4";
inline constexpr const char* encoderInt8 = "EncoderInt8";
inline constexpr const char* decoderInt4 = "DecoderInt4";
inline constexpr const char* decoderInt8 = "DecoderInt8";
inline constexpr const char* vocabularyFile = "vocab.json";
NameSet requiredModelNames(CanaryPrecision precision);
}
namespace ParaformerZh {
inline constexpr const char* bases[] = {"ParaformerPreprocessor", "ParaformerEncoder", "ParaformerEncoder_int8",
                                        "ParaformerCifAlphas",    "ParaformerDecoder", "ParaformerDecoder_int8"};
inline constexpr const char* vocabularyFile = "vocab.json";
}
namespace TDTJa {
inline constexpr const char* preprocessor = "Preprocessor";
inline constexpr const char* encoder = "Encoder";
inline constexpr const char* decoder = "Decoderv2";
inline constexpr const char* joint = "Jointerv2";
inline constexpr const char* vocabularyFile = "vocab.json";
}
namespace VAD {
inline constexpr const char* model = "silero-vad-unified-256ms-v6.2.1";
}
enum class LocalVqeVariant { v13, v12 };
enum class LocalVqeChunk { realtime16ms, batch256ms };
namespace LocalVQE {
std::string fileName(LocalVqeVariant variant, LocalVqeChunk chunk);
std::string identifier(LocalVqeVariant variant, LocalVqeChunk chunk);
NameSet allFileNames();
NameSet requiredModelNames(const std::optional<std::string>& variant);
}
namespace ParakeetEOU {
inline constexpr const char* encoder = "streaming_encoder";
inline constexpr const char* decoder = "decoder";
inline constexpr const char* joint = "joint_decision";
inline constexpr const char* vocabularyFile = "vocab.json";
}
namespace NemotronStreaming {
inline constexpr const char* preprocessor = "preprocessor";
inline constexpr const char* encoder = "encoder";
inline constexpr const char* decoder = "decoder";
inline constexpr const char* joint = "joint";
inline constexpr const char* decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr const char* encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr const char* tokenizerFile = "tokenizer.json";
inline constexpr const char* metadataFile = "metadata.json";
}
enum class UnifiedEncoderPrecision { int8, fp16 };
namespace ParakeetUnified {
std::string encoderFileName(UnifiedEncoderPrecision precision);
std::string streamingEncoderFileName(UnifiedEncoderPrecision precision, std::string_view context);
NameSet requiredModelNames(const std::optional<std::string>& variant);
}
namespace NemotronMultilingualStreaming {
inline constexpr const char* bases[] = {"preprocessor", "encoder", "decoder", "joint"};
inline constexpr const char* tokenizerFile = "tokenizer.json";
inline constexpr const char* metadataFile = "metadata.json";
}
namespace Nemotron3 {
inline constexpr const char* silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr const char* preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr const char* weightsRelease = "ga-2026-09-23";
inline constexpr const char* weightsMarkerFile = ".brooksound-nemotron3-weights";
}
namespace Sortformer {
enum class ModelPrecision { fp16, palettized };
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr const char* offlineBaseName = "SortformerOffline_v2.1";
inline constexpr const char* defaultPrecisionFolder = "v3/fp16";
inline constexpr const char* defaultModelFile = "v3/fp16/Sortformer_v2.1.mlmodelc";
std::string baseName(Variant variant);
std::string precisionFolder(ModelPrecision precision);
std::string rawValue(ModelPrecision precision);
std::string fileName(Variant variant, ModelPrecision precision);
std::string offlineFileName(ModelPrecision precision);
NameSet allFileNames();
}
namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
enum class StepSize { step100ms = 1, step200ms, step300ms, step400ms, step500ms };
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStepSize = StepSize::step100ms;
std::string description(Variant variant);
std::string description(StepSize step);
std::optional<StepSize> stepSizeFromRawValue(int raw);
Repo repo(Variant variant);
std::string modelName(StepSize step, Variant variant);
std::string fileName(StepSize step, Variant variant);
std::vector<std::string> requiredFileNames(Variant variant, StepSize step);
std::vector<std::string> defaultFileNames();
NameSet allFileNames();
}
namespace PocketTTS {
inline constexpr const char* bases[] = {"cond_step",       "cond_prefill",      "flowlm_step", "flowlm_stepv2",
                                        "flow_decoder",    "flow_decoder_fused", "flowlm_step_ane",
                                        "cond_prefill_ane", "pocket_state",      "mimi_decoder", "mimi_encoderv2",
                                        "mimi_encoderv3"};
inline constexpr const char* constantsFile = "constants_bin";
inline constexpr const char* speakerProjectionFile = "speaker_proj_weight.bin";
inline constexpr const char* encoderRecoverFile = "encoder_recover_pinv.bin";
namespace StateFunction {
inline constexpr const char* writeState = "write_state";
inline constexpr const char* prefill = "prefill";
inline constexpr const char* generate = "generate";
}
enum class Precision { standard, v2 };
enum class Placement { split, neuralEngine, stateful };
std::string flowlmStepFileName(Precision precision);
NameSet requiredModelNames(Precision precision, Placement placement);
}
namespace StyleTTS2 {
inline constexpr const char* bases[] = {"text_encoder_fp16",      "bert_fp16",           "ref_encoder_fp16",
                                        "fused_diffusion_sampler_fp16", "duration_predictor_fp16",
                                        "fused_f0n_har_source",   "decoder_pre_fp16",    "decoder_upsample_fp16"};
NameSet baseFileNames();
NameSet bucketFileNames(int tokenCount);
}
namespace Supertonic3 {
inline constexpr const char* bases[] = {"TextEncoder", "DurationPredictor", "VectorEstimator", "Vocoder"};
inline constexpr const char* configFile = "tts.json";
inline constexpr const char* unicodeIndexerFile = "unicode_indexer.json";
inline constexpr const char* variantsFolder = "VectorEstimatorVariants";
inline constexpr int lengthBuckets[] = {128, 256, 512};
std::string vectorEstimatorName(const std::optional<std::string>& suffix, int lengthBucket, bool omitLengthBucket);
std::string vectorEstimatorFileName(const std::optional<std::string>& suffix, int lengthBucket, bool omitLengthBucket);
NameSet requiredModelNames(const std::optional<std::string>& variant);
}
namespace Cadenza {
inline constexpr const char* encoderFile = "encoder.mlmodelc";
inline constexpr int capacities[] = {256, 384, 512, 640, 768, 896, 1024, 2048};
std::string synthesizerFileName(int capacity);
}
namespace LuxTts {
inline constexpr const char* variants[] = {"gpu", "ane"};
inline constexpr const char* tokensFile = "tokens.txt";
inline constexpr const char* configFile = "config.json";
inline constexpr const char* vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr const char* vocoder555File = "vocoder/Vocoder555.mlmodelc";
std::optional<std::string> variantFromEnvironment();
std::string textEncoderFileName(std::string_view variant);
std::string decoderFileName(std::string_view variant);
NameSet requiredModelNames(const std::optional<std::string>& variant);
}
namespace MultilingualG2P {
inline constexpr const char* encoder = "MultilingualG2PEncoder";
inline constexpr const char* decoder = "MultilingualG2PDecoder";
}
namespace CohereTranscribe {
inline constexpr const char* encoder = "cohere_encoder";
inline constexpr const char* decoder = "cohere_decoder_cache_external";
inline constexpr const char* decoderV2 = "cohere_decoder_cache_external_v2";
inline constexpr const char* vocabularyFile = "vocab.json";
NameSet requiredModelNames();           // current decoder
NameSet firstGenerationModelNames();    // older decoder
}
namespace G2P {
inline constexpr const char* encoder = "G2PEncoder";
inline constexpr const char* decoder = "G2PDecoder";
inline constexpr const char* vocabulary = "g2p_vocab";
inline constexpr const char* vocabularyFile = "g2p_vocab.json";
}
namespace KokoroAne {
inline constexpr const char* models[] = {"KokoroAlbert.mlmodelc",    "KokoroPostAlbert.mlmodelc",
                                         "KokoroAlignment.mlmodelc", "KokoroProsody_v2.mlmodelc",
                                         "KokoroNoise_v2.mlmodelc",  "KokoroVocoder.mlmodelc",
                                         "KokoroTail_v2.mlmodelc"};
inline constexpr const char* vocabularyFile = "vocab.json";
inline constexpr const char* defaultVoiceFile = "af_heart.bin";
inline constexpr const char* mandarinVoiceFile = "voices/zf_001.bin";
inline constexpr const char* japaneseVoiceFile = "voices/jf_alpha.bin";
inline constexpr const char* mandarinPolyphoneModel = "g2pw/g2pw.mlmodelc";
NameSet requiredModelNames(const std::vector<std::string>& languageFiles);
}
namespace NeuTts {
inline constexpr const char* prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr const char* decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr const char* codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr const char* tokenizerFile = "tokenizer.json";
}
namespace Chatterbox {
inline constexpr const char* models[] = {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc",
                                         "Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"};
inline constexpr const char* auxiliaryFiles[] = {"tables/tables.safetensors", "tables/voice-default.safetensors",
                                                 "tokenizer/grapheme_mtl_merged_expanded_v1.json"};
}
namespace ChatterboxNano {
enum class OutputCapacity { standard, extended };
inline constexpr const char* auxiliaryFiles[] = {"tables/tables.safetensors", "tables/voice-default.safetensors",
                                                 "tokenizer/vocab.json", "tokenizer/merges.txt",
                                                 "tokenizer/added_tokens.json"};
NameSet requiredModelNames(OutputCapacity capacity);
}

// Files that must be in a repository's cache folder for its model to be complete. Never fails; a
// variant the repository does not know falls back to its default set.
NameSet requiredModelNames(Repo repo, const std::optional<std::string>& variant = std::nullopt);

} // namespace ModelNames
} // namespace brooksound
