#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace brooksound {

// Every model repository the package runs, in the published order.
enum class Repo {
    zelS1Forms, vad, localVqe, parakeetV3, parakeetRedux, parakeetUltra, quaver2, parakeetV2,
    parakeetCtc110m, parakeetCtc06b, senseVoiceSmall, campPlus, fsmnVad, paraformerLargeZh, parakeetJa,
    parakeetEou160, parakeetEou320, parakeetEou1280, nemotronStreaming2240, nemotronStreaming1120,
    nemotronStreaming560, parakeetUnified, nemotronMultilingual, diarizer, kokoro, kokoroAne, kokoroAneZh,
    kokoroAneJa, sortformer, nemotron3Diarization, lseendAmi, lseendCallHome, lseendDihard2, lseendDihard3,
    pocketTts, multilingualG2p, parakeetTdtCtc110m, cohereTranscribeCoreml, canary1bV2, styletts2,
    supertonic3, neuTts, luxtts, cadenzaMicro, cadenzaNano, chatterbox, chatterboxNano,
};

inline constexpr std::size_t kRepoCount = 47;
inline constexpr const char* kRepoOwner = "Brookworks";

const std::array<Repo, kRepoCount>& allRepos();

// Hub path without the owner: the repository name, then "/" and the sub-model path if any.
std::string repoName(Repo repo);
// "Brookworks/" + name.
std::string repoRawValue(Repo repo);
// The hub repository that holds the files (no sub-model path); several cases share one.
std::string repoRepositoryId(Repo repo);
// Folder inside that repository where the files lie; none at the top level.
std::optional<std::string> repoSubPath(Repo repo);
// Cache folder below the models root (may hold "/").
std::string repoFolderName(Repo repo);
// Revision fetched when no override applies.
std::string repoDefaultRevision(Repo repo);
// Exact, case-sensitive match of the whole raw value.
std::optional<Repo> repoFromRawValue(std::string_view rawValue);

inline constexpr const char* kDiarizerPinnedRevision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

enum class ParakeetEncoderPrecision { int8, int8V2, int4 };
const std::array<ParakeetEncoderPrecision, 3>& allParakeetEncoderPrecisions();
std::string rawValue(ParakeetEncoderPrecision precision);
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view rawValue);

} // namespace brooksound
