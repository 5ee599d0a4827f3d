#include <gtest/gtest.h>

#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;

namespace {

struct RepoRowCase {
    Repo repo;
    const char* id;       // after "Brookworks/"
    const char* beyond;   // path beyond the id, "" for none
    const char* subPath;  // "" for none
    const char* folder;
};

const RepoRowCase kRepoRows[] = {
    {Repo::zelS1Forms, "zel-s1-forms-coreml", "", "", "zel-s1-forms"},
    {Repo::vad, "silero-vad-coreml", "", "", "silero-vad"},
    {Repo::localVqe, "localvqe-coreml", "", "", "localvqe"},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", "", "", "parakeet-tdt-0.6b-v3"},
    {Repo::parakeetRedux, "parakeet-redux-coreml", "", "", "parakeet-redux"},
    {Repo::parakeetUltra, "parakeet-ultra-coreml", "", "", "parakeet-ultra"},
    {Repo::quaver2, "quaver-2-coreml", "", "", "quaver-2"},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "", "", "parakeet-tdt-0.6b-v2"},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "", "", "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "", "", "parakeet-ctc-0.6b-coreml"},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", "", "", "sensevoice-small"},
    {Repo::campPlus, "campplus-coreml", "", "", "campplus"},
    {Repo::fsmnVad, "fsmn-vad-coreml", "", "", "fsmn-vad"},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", "", "", "paraformer-large-zh"},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", "", "", "parakeet-ja"},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml", "/160ms", "160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml", "/320ms", "320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml", "/1280ms", "1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml", "/2240ms", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml", "/1120ms", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml", "/560ms", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", "", "", "parakeet-unified-en-0.6b"},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "", "", "nemotron-multilingual"},
    {Repo::diarizer, "speaker-diarization-coreml", "", "", "speaker-diarization"},
    {Repo::kokoro, "kokoro-82m-coreml", "", "", "kokoro"},
    {Repo::kokoroAne, "kokoro-82m-coreml", "/ANE", "ANE", "kokoro-82m-coreml/ANE"},
    {Repo::kokoroAneZh, "kokoro-82m-coreml", "/ANE-zh", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {Repo::kokoroAneJa, "kokoro-82m-coreml", "/ANE-ja", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", "", "", "sortformer"},
    {Repo::nemotron3Diarization, "nemotron-3-diarization-coreml", "", "", "nemotron-3-diarization"},
    {Repo::lseendAmi, "ls-eend-coreml", "/optimized/ami", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "ls-eend-coreml", "/optimized/ch", "optimized/ch", "ls-eend/ch"},
    {Repo::lseendDihard2, "ls-eend-coreml", "/optimized/dih2", "optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "ls-eend-coreml", "/optimized/dih3", "optimized/dih3", "ls-eend/dih3"},
    {Repo::pocketTts, "pocket-tts-coreml", "", "", "pocket-tts"},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "", "", "charsiu-g2p-byt5"},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "", "", "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml", "/q8", "q8", "cohere-transcribe/q8"},
    {Repo::canary1bV2, "canary-1b-v2-coreml", "", "", "canary-1b-v2"},
    {Repo::styletts2, "StyleTTS-2-coreml", "/iteration_3/compiled", "iteration_3/compiled", "styletts2"},
    {Repo::supertonic3, "supertonic-3-coreml", "", "", "supertonic-3"},
    {Repo::neuTts, "neutts-2e-coreml", "", "", "neutts-2e"},
    {Repo::luxtts, "luxtts-coreml", "", "", "luxtts"},
    {Repo::cadenzaMicro, "cadenza-v2-coreml", "/micro", "micro", "cadenza-v2-coreml/micro"},
    {Repo::cadenzaNano, "cadenza-v2-coreml", "/nano", "nano", "cadenza-v2-coreml/nano"},
    {Repo::chatterbox, "chatterbox-multilingual-coreml", "", "", "chatterbox-multilingual"},
    {Repo::chatterboxNano, "chatterbox-nano-coreml", "", "", "chatterbox-nano"},
};

} // namespace

TEST(RepoTable, EveryRowInDeclarationOrder) {
    ASSERT_EQ(std::size(kRepoRows), kRepoCount);
    for (std::size_t i = 0; i < kRepoCount; ++i) {
        const auto& row = kRepoRows[i];
        SCOPED_TRACE(row.id + std::string(row.beyond));
        EXPECT_EQ(allRepos()[i], row.repo);
        std::string id = std::string("Brookworks/") + row.id;
        EXPECT_EQ(repoRepositoryId(row.repo), id);
        EXPECT_EQ(repoName(row.repo), row.id + std::string(row.beyond));
        EXPECT_EQ(repoRawValue(row.repo), id + row.beyond);
        EXPECT_EQ(repoSubPath(row.repo).value_or(""), row.subPath);
        EXPECT_EQ(repoSubPath(row.repo).has_value(), row.subPath[0] != '\0');
        EXPECT_EQ(repoFolderName(row.repo), row.folder);
        EXPECT_EQ(repoDefaultRevision(row.repo),
                  row.repo == Repo::diarizer ? "df2625ac79a7ac6b65ad868fee6d80f320da4232" : "main");
        EXPECT_EQ(repoFromRawValue(repoRawValue(row.repo)), row.repo);
    }
}

TEST(RepoTable, RawValueLookupIsExactAndCaseSensitive) {
    EXPECT_EQ(repoFromRawValue("Brookworks/parakeet-realtime-eou-120m-coreml"), std::nullopt);
    EXPECT_EQ(repoFromRawValue("Brookworks/parakeet-realtime-eou-120m-coreml/160ms"), Repo::parakeetEou160);
    EXPECT_EQ(repoFromRawValue("brookworks/silero-vad-coreml"), std::nullopt);
    EXPECT_EQ(repoFromRawValue("Brookworks/silero-vad-coreml "), std::nullopt);
}

TEST(RepoTable, EncoderPrecisionRawValues) {
    EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int8-v2"), ParakeetEncoderPrecision::int8V2);
    EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int8v2"), std::nullopt);
    std::vector<std::string> raw;
    for (auto p : allParakeetEncoderPrecisions()) raw.push_back(rawValue(p));
    EXPECT_EQ(raw, (std::vector<std::string>{"int8", "int8-v2", "int4"}));
}

namespace {

NameSet kokoroSeven() {
    return {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody_v2.mlmodelc",
            "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail_v2.mlmodelc"};
}

NameSet with(NameSet base, std::initializer_list<const char*> more) {
    for (auto m : more) base.insert(m);
    return base;
}

NameSet lseendAll() {
    NameSet out;
    for (const char* v : {"ami", "ch", "dih2", "dih3"})
        for (int s = 1; s <= 5; ++s) {
            std::string step = std::to_string(s * 100) + "ms";
            out.insert(step + "/ls_eend_" + v + "_" + step + ".mlmodelc");
        }
    return out;
}

const NameSet kStyleBase = {"text_encoder_fp16.mlmodelc", "bert_fp16.mlmodelc", "ref_encoder_fp16.mlmodelc",
                            "fused_diffusion_sampler_fp16.mlmodelc", "duration_predictor_fp16.mlmodelc",
                            "fused_f0n_har_source.mlmodelc", "decoder_pre_fp16.mlmodelc", "decoder_upsample_fp16.mlmodelc"};
const NameSet kCadenza = {"encoder.mlmodelc", "synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc",
                          "synthesizer_f512.mlmodelc", "synthesizer_f640.mlmodelc", "synthesizer_f768.mlmodelc",
                          "synthesizer_f896.mlmodelc", "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc"};
const NameSet kSupertonicBase = {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json",
                                 "unicode_indexer.json"};

struct RequiredCase {
    Repo repo;
    std::optional<std::string> variant;
    NameSet expected;
};

std::vector<RequiredCase> requiredCases() {
    const NameSet eou = {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"};
    const NameSet nemotron = {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                              "joint.mlmodelc", "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"};
    const NameSet tdtV3Like = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
    const NameSet unifiedBase = {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
                                 "vocab.json", "metadata.json"};
    const NameSet nanoStandard = {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                                  "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"};
    const NameSet sortformerAll = {"v3/fp16/Sortformer_v2.mlmodelc", "v3/fp16/Sortformer_v2.1.mlmodelc",
                                   "v3/fp16/SortformerVadivuLow_v2.mlmodelc", "v3/fp16/SortformerVadivuLow_v2.1.mlmodelc",
                                   "v3/fp16/SortformerVadivuHigh_v2.mlmodelc", "v3/fp16/SortformerVadivuHigh_v2.1.mlmodelc",
                                   "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};
    return {
        {Repo::zelS1Forms, {}, {"zel_s1_forms_fp16_options32.mlmodelc"}},
        {Repo::vad, {}, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::localVqe, {}, {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc",
                              "localvqe-v1.2-1.3M-16ms.mlmodelc", "localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::localVqe, "v1.2-256ms", {"localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::localVqe, "v1.4-16ms", {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc",
                                       "localvqe-v1.2-1.3M-16ms.mlmodelc", "localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::parakeetV3, {}, tdtV3Like},
        {Repo::parakeetV3, "fp16", tdtV3Like},
        {Repo::parakeetV3, "int8-v2", {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "int4", {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetRedux, {}, tdtV3Like},
        {Repo::parakeetUltra, {}, tdtV3Like},
        {Repo::quaver2, {}, tdtV3Like},
        {Repo::parakeetV2, {}, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, {}, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::parakeetCtc06b, {}, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::senseVoiceSmall, {}, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::campPlus, {}, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
        {Repo::fsmnVad, {}, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
        {Repo::paraformerLargeZh, {}, {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc",
                                       "ParaformerEncoder_int8.mlmodelc", "ParaformerCifAlphas.mlmodelc",
                                       "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
        {Repo::parakeetJa, {}, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::parakeetEou160, {}, eou},
        {Repo::parakeetEou320, {}, eou},
        {Repo::parakeetEou1280, {}, eou},
        {Repo::nemotronStreaming2240, {}, nemotron},
        {Repo::nemotronStreaming1120, {}, nemotron},
        {Repo::nemotronStreaming560, {}, nemotron},
        {Repo::parakeetUnified, {}, unifiedBase},
        {Repo::parakeetUnified, "offline", with(unifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "offline-fp16", with(unifiedBase, {"parakeet_unified_encoder.mlmodelc"})},
        {Repo::parakeetUnified, "streaming-fp16", unifiedBase},
        {Repo::nemotronMultilingual, {}, {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                                          "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                                          "joint_noencproj_batched.mlmodelc"}},
        {Repo::diarizer, {}, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, "offline", {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
                                     "plda-parameters.json"}},
        {Repo::kokoro, {}, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::kokoroAne, {}, with(kokoroSeven(), {"vocab.json", "af_heart.bin"})},
        {Repo::kokoroAneZh, {}, with(kokoroSeven(), {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
        {Repo::kokoroAneJa, {}, with(kokoroSeven(), {"vocab.json", "voices/jf_alpha.bin"})},
        {Repo::sortformer, {}, sortformerAll},
        {Repo::sortformer, "v3/palettized/Sortformer_v2.mlmodelc", {"v3/palettized/Sortformer_v2.mlmodelc"}},
        {Repo::nemotron3Diarization, {}, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::nemotron3Diarization, "weights.bin", {"weights.bin"}},
        {Repo::lseendAmi, {}, lseendAll()},
        {Repo::lseendCallHome, {}, lseendAll()},
        {Repo::lseendDihard2, {}, lseendAll()},
        {Repo::lseendDihard3, {}, lseendAll()},
        {Repo::lseendDihard3, "300ms/ls_eend_dih3_300ms", {"300ms/ls_eend_dih3_300ms.mlmodelc"}},
        {Repo::pocketTts, {}, {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                               "mimi_decoder.mlmodelc", "constants_bin"}},
        {Repo::multilingualG2p, {}, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::parakeetTdtCtc110m, {}, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, {}, {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, {}, {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, "fp16", {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, "int8", {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc", "vocab.json"}},
        {Repo::styletts2, {}, kStyleBase},
        {Repo::styletts2, "t512", kStyleBase},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "all", with(kStyleBase, {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
                                                   "fused_diffusion_sampler_fp16_t64.mlmodelc",
                                                   "fused_diffusion_sampler_fp16_t128.mlmodelc",
                                                   "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
        {Repo::supertonic3, {}, with(kSupertonicBase, {"VectorEstimator.mlmodelc"})},
        {Repo::supertonic3, "dyn-q4", with(kSupertonicBase, {"VectorEstimatorVariants/VectorEstimator_q4.mlmodelc"})},
        {Repo::supertonic3, "ane-q4", with(kSupertonicBase, {"VectorEstimatorVariants/VectorEstimator_L128_q4.mlmodelc",
                                                             "VectorEstimatorVariants/VectorEstimator_L256_q4.mlmodelc",
                                                             "VectorEstimatorVariants/VectorEstimator_L512_q4.mlmodelc"})},
        {Repo::neuTts, {}, {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
                            "NeuCodec-Decoder-fp16.mlmodelc"}},
        {Repo::luxtts, "ane", {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                               "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::cadenzaMicro, {}, kCadenza},
        {Repo::cadenzaNano, "anything", kCadenza},
        {Repo::chatterbox, {}, {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc",
                                "Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, {}, nanoStandard},
        {Repo::chatterboxNano, "standard", nanoStandard},
        {Repo::chatterboxNano, "extended", {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                                            "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
    };
}

} // namespace

TEST(RequiredFiles, EveryRepositoryRow) {
    quill::testing::ScopedEnv unset("BROOKSOUND_LUXTTS_VARIANT", nullptr);
    std::set<Repo> covered;
    for (const auto& c : requiredCases()) {
        SCOPED_TRACE(repoRawValue(c.repo) + " variant " + c.variant.value_or("<none>"));
        EXPECT_EQ(ModelNames::requiredModelNames(c.repo, c.variant), c.expected);
        covered.insert(c.repo);
    }
    covered.insert(Repo::luxtts); // below, with the environment
    EXPECT_EQ(covered.size(), kRepoCount);
}

TEST(RequiredFiles, LuxTtsVariantComesFromTheEnvironment) {
    const NameSet gpu = {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                         "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"};
    {
        quill::testing::ScopedEnv unset("BROOKSOUND_LUXTTS_VARIANT", nullptr);
        EXPECT_EQ(ModelNames::requiredModelNames(Repo::luxtts), gpu);
    }
    {
        quill::testing::ScopedEnv ane("BROOKSOUND_LUXTTS_VARIANT", std::string("  ANE \n"));
        EXPECT_EQ(ModelNames::requiredModelNames(Repo::luxtts).count("ane/TextEncoder.mlmodelc"), 1u);
    }
    {
        quill::testing::ScopedEnv other("BROOKSOUND_LUXTTS_VARIANT", std::string("tpu"));
        EXPECT_EQ(ModelNames::requiredModelNames(Repo::luxtts), gpu);
    }
}

TEST(ModelNameBuilders, VariantsAndBuckets) {
    EXPECT_EQ(ModelNames::StyleTTS2::bucketFileNames(100), NameSet{});
    EXPECT_EQ(ModelNames::LSEEND::stepSizeFromRawValue(0), std::nullopt);
    EXPECT_EQ(ModelNames::LSEEND::stepSizeFromRawValue(6), std::nullopt);
    auto step = ModelNames::LSEEND::stepSizeFromRawValue(3);
    ASSERT_TRUE(step);
    EXPECT_EQ(ModelNames::LSEEND::description(*step), "300ms");
    EXPECT_EQ(ModelNames::LSEEND::modelName(*step, ModelNames::LSEEND::Variant::callhome), "ls_eend_ch_300ms");
    EXPECT_EQ(ModelNames::LSEEND::fileName(ModelNames::LSEEND::StepSize::step100ms, ModelNames::LSEEND::Variant::ami),
              "100ms/ls_eend_ami_100ms.mlmodelc");
    EXPECT_EQ(ModelNames::LSEEND::repo(ModelNames::LSEEND::Variant::callhome), Repo::lseendCallHome);
    EXPECT_EQ(ModelNames::Sortformer::fileName(ModelNames::Sortformer::Variant::highContextV2,
                                               ModelNames::Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerVadivuHigh_v2.mlmodelc");
    EXPECT_EQ(ModelNames::Sortformer::offlineFileName(ModelNames::Sortformer::ModelPrecision::fp16),
              "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(ModelNames::LocalVQE::fileName(ModelNames::LocalVqeVariant::v13, ModelNames::LocalVqeChunk::realtime16ms),
              "localvqe-v1.3-4.8M-16ms.mlmodelc");
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFileName(ModelNames::UnifiedEncoderPrecision::int8, "70_13_13"),
              "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc");
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFileName(ModelNames::UnifiedEncoderPrecision::fp16, "70_13_13"),
              "parakeet_unified_encoder_streaming_70_13_13.mlmodelc");
    EXPECT_EQ(ModelNames::Supertonic3::vectorEstimatorFileName(std::nullopt, 256, false),
              "VectorEstimatorVariants/VectorEstimator_L256.mlmodelc");
    EXPECT_EQ(ModelNames::Cadenza::synthesizerFileName(384), "synthesizer_f384.mlmodelc");
    EXPECT_EQ(ModelNames::PocketTTS::requiredModelNames(ModelNames::PocketTTS::Precision::v2,
                                                        ModelNames::PocketTTS::Placement::split)
                  .count("flowlm_stepv2.mlmodelc"),
              1u);
    EXPECT_EQ(ModelNames::PocketTTS::requiredModelNames(ModelNames::PocketTTS::Precision::standard,
                                                        ModelNames::PocketTTS::Placement::stateful),
              (NameSet{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_EQ(ModelNames::ASR::encoderFileName(ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
}
