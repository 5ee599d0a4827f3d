#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brooksound {

// The fixed facts of the Cohere Transcribe model pair.
namespace CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr int maxAudioSamples = 560000;
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkStrideSeconds = 30.0f;
inline constexpr int numDecoderLayers = 8;
inline constexpr int numHeads = 8;
inline constexpr int headDim = 128;
inline constexpr int maxSeqLen = 108;
// Derived sizes of one window.
inline constexpr int strideSamples = 480000;
inline constexpr int maxMelFrames = 3500;
inline constexpr int maxEncoderFrames = 438;

namespace MelSpec {
inline constexpr int nMels = 128;
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemph = 0.97f;
} // namespace MelSpec

namespace SpecialTokens {
inline constexpr int unk = 0;
inline constexpr int noSpeech = 1;
inline constexpr int pad = 2;
inline constexpr int eos = 3;
inline constexpr int promptThird = 4;
inline constexpr int promptSecond = 7;
inline constexpr int promptFourth = 16;
inline constexpr int promptSeventh = 5;
inline constexpr int promptEighth = 9;
inline constexpr int promptNinth = 11;
inline constexpr int promptTenth = 13;
inline constexpr int promptFirst = 13764;
} // namespace SpecialTokens

enum class Language { english, french, german, spanish, italian, portuguese, dutch, polish, greek, arabic, japanese,
                      chinese, vietnamese, korean };

// Every language in declaration order.
const std::vector<Language>& allLanguages();
// Exact, case-sensitive match of the two-letter code.
std::optional<Language> languageFromRawValue(const std::string& raw);
std::string rawValue(Language language);
std::string displayName(Language language);
int tokenId(Language language);

// [13764, 7, 4, 16, L, L, 5, 9, 11, 13] with L the language's token id.
std::vector<int> promptTokens(Language language);

} // namespace CohereAsrConfig

// Errors of the Cohere pipeline; what() is the case's prefix followed by the message.
class CohereAsrError : public std::runtime_error {
public:
    enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };
    CohereAsrError(Kind kind, std::string message);

    static CohereAsrError modelNotFound(std::string m) { return {Kind::modelNotFound, std::move(m)}; }
    static CohereAsrError encodingFailed(std::string m) { return {Kind::encodingFailed, std::move(m)}; }
    static CohereAsrError decodingFailed(std::string m) { return {Kind::decodingFailed, std::move(m)}; }
    static CohereAsrError invalidInput(std::string m) { return {Kind::invalidInput, std::move(m)}; }
    static CohereAsrError generationFailed(std::string m) { return {Kind::generationFailed, std::move(m)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    Kind kind_;
    std::string message_;
};

} // namespace brooksound
