#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../Models/FakeHub.hpp"

// Tiny model families with the real feature names, element types and shapes of the StyleTTS2 and Cadenza
// engines. They prove bucket choice, durations, sample counts, the seeded noise and determinism, never the sound.
//
// StyleTTS2: t_en = [ids; ids / 2] (2 x T); BERT gives bert_dur = each id three times (B x 3) and
// d_en = [ids; attention mask] (2 x B); ref_s[i] = mean(mel) + i / 256; the sampler returns its "noise_init";
// the duration predictor returns d = d_en transposed and logits from a per-id table (8 classes, so up to 8
// frames); pitch = en row 0, energy = en row 1; decoder_pre doubles each frame of asr and tiles it to 512 rows;
// decoder_upsample returns x_pre flattened, so the waveform starts with asr row 0 (ids expanded, shifted), each
// value twice. Output names are declared out of ascending order where the engine sorts them.
namespace ttstest {

struct TinyStyleTTS2Options {
    std::map<int, int> framesById;  // 0 gives logits whose sigmoids round to 0
    int defaultFrames = 1;
    bool bertWithThreeOutputs = false;
    std::optional<int> waveformSamples;  // decoder_upsample returns only this many samples
};

inline constexpr int tinyStyleVocabulary = 200;

void writeTinyStyleTTS2Base(const std::filesystem::path& repository, const TinyStyleTTS2Options& options = {});
// The BERT and sampler bundles of one bucket (64, 128, 256).
void writeTinyStyleTTS2Bucket(const std::filesystem::path& repository, int bucket,
                              const TinyStyleTTS2Options& options = {});
void writeTinyStyleTTS2Bert(const std::filesystem::path& bundle, int length, const TinyStyleTTS2Options& options);
void writeTinyStyleTTS2Sampler(const std::filesystem::path& bundle, int length);

// Cadenza: the encoder returns the given m_p, logs_p (C x 512) and logw (512); each synthesizer bucket returns
// "audio" = z_p flattened (twice over, so every frame has its 256 samples).
struct TinyCadenzaOptions {
    std::vector<float> mP, logsP, logw;  // empty: 0.1, -3 and 0
};
void writeTinyCadenza(const std::filesystem::path& repository, int channels, const TinyCadenzaOptions& options = {});
void writeTinyCadenzaEncoder(const std::filesystem::path& bundle, int channels, const TinyCadenzaOptions& options);

// Serves "Brookworks/StyleTTS-2-coreml" ("iteration_3/compiled": base and the three buckets),
// "Brookworks/cadenza-v2-coreml" ("micro", "nano") and, from "Brookworks/kokoro-82m-coreml", the tiny English G2P
// files and (unless told not to) "us_lexicon_cache.json".
struct TinyHubOptions {
    TinyStyleTTS2Options style;
    TinyCadenzaOptions cadenza;
    bool withLexicon = true;
};
void publishTinyFamilies(quill::testing::FakeHub& hub, const TinyHubOptions& options = {});

// The description of the engine error (StyleTTS2Error, CadenzaError) the call throws, or "(no error)"; its kind
// goes to `kind` when given.
template <typename Error>
std::string errorOf(const std::function<void()>& call, typename Error::Kind* kind = nullptr) {
    try {
        call();
    } catch (const Error& e) {
        if (kind) *kind = e.kind();
        return e.errorDescription();
    }
    return "(no error)";
}

// A lexicon cache whose pieces are StyleTTS2 symbols: "hello", "world", and the upper-case letters.
std::string tinyEnglishLexiconJson();

} // namespace ttstest
