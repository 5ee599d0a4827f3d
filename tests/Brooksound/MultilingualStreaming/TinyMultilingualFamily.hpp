#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill::testing {
class FakeHub;
}

namespace mltest {

// Vocabulary of the tiny variant: 32 ids, blank 32, tags "<en>" 1, "<de>" 2, "<fr>" 3.
inline constexpr int kVocabSize = 32;
inline constexpr int kBlank = 32;
inline constexpr int kEn = 1, kDe = 2, kFr = 3;
inline constexpr int kNew = 4, kYork = 5, kNe = 6, kN = 7, kYo = 8, kY = 9, kHello = 10, kWorld = 11, kBang = 12,
                     kKnew = 13;
// Tone k (400 Hz x (k + 1)) is heard as primary[k]; tone 5 also lifts "▁new" close to its own pick.
inline const std::vector<int> kPrimary{kEn, kDe, kHello, kWorld, kBang, kKnew, kYork};
inline constexpr int kToneEn = 0, kToneDe = 1, kToneHello = 2, kToneWorld = 3, kToneBang = 4, kToneKnew = 5,
                     kToneYork = 6;
// The prompt id that silences the encoder (its output depends on "prompt_id").
inline constexpr int kMutePrompt = 7;

// A tiny multilingual variant with the real feature names: the encoder averages each 80 ms of log-mel
// frames, picks the band of every tone and turns it into a code in [0, 1] ("encoded" [1, 7, T] and the
// same codes as "encoder_proj" [1, T, 640]); the decoder keeps a fading memory of emitted tokens in
// "h" (0.5 x old + one-hot), and the joint scores tone k's token only while it is not in that memory,
// so a held tone yields its token once. Every decode model composes these, so all paths agree.
struct TinyVariantOptions {
    int chunkMelFrames = 56;
    bool bare = true;                 // "decoder" + "joint"
    bool argmax = false;              // "decoder_joint_argmax" (B2)
    bool noEncProj = false;           // "decoder_joint_noencproj" (B3+B1)
    bool fused = false;               // "decoder_joint" (B1)
    bool batched = false;             // "joint_noencproj_batched"
    int batchK = 4;                   // its window length; 0 gives a one-dimensional "encoder_proj"
    bool encoderProjection = true;    // the encoder's "encoder_proj"
    bool projectionF16 = false;
    bool logitsF16 = false;           // batched joint
    bool stateful = false;            // caches in an MLState
    bool neverBlank = false;          // the joint never answers blank
    int deafAfterCacheLen = 0;        // > 0: the encoder hears nothing once cache_len passes it
    int projectionWidth = 640;
    bool packageOnlyEncoder = false;  // "encoder.mlpackage" (a compiled folder inside) instead of ".mlmodelc"
    bool corruptDecoderJoint = false; // "decoder_joint.mlmodelc" present but unreadable
    bool decoderJointPackage = false; // "decoder_joint.mlpackage" only
    bool withMetadata = true;
    bool duplicateBlankPiece = false; // tokenizer.json maps id 31 to "<blank>" as well
    nlohmann::json metadataOverrides = nlohmann::json::object();
    // The English streaming layout: no "prompt_id" input, encoder at "encoder/encoder_int8.mlmodelc".
    bool english = false;
    // The encoder's codes times this factor (0 and -0.0 give an all-zero output) ...
    float encoderScale = 1.0f;
    // ... plus one fixed 1.0 at [0, 0, 0].
    bool encoderSpike = false;
};

nlohmann::json tinyMetadata(const TinyVariantOptions& options);
void writeTinyVariant(const std::filesystem::path& folder, const TinyVariantOptions& options);
// Writes one model of the variant ("decoder", "joint", ...) as a compiled folder at `target`.
void writeTinyModel(const std::string& name, const std::filesystem::path& target, const TinyVariantOptions& options);

// Puts every file under `folder` on the loopback hub's multilingual repository ("main") below
// `variantPath` ("multilingual/560ms"...).
void publishTinyVariant(quill::testing::FakeHub& hub, const std::string& variantPath, const std::filesystem::path& folder);

// Audio: tones of the family at 16 kHz.
std::vector<float> tone(int k, int64_t samples, float amplitude = 0.3f);
std::vector<float> silence(int64_t samples);
std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b);

}  // namespace mltest
