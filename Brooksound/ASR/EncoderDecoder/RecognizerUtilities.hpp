#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/MLRuntime/MLModel.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace brooksound {

// Token id -> sub-word piece; a piece starting with U+2581 starts a word. Ids without a piece are allowed.
using TokenVocabulary = std::unordered_map<int64_t, std::string>;

// Small operations the further recognizers (encoder-decoder and CTC families) share.
namespace RecognizerUtilities {

// Root of the model cache for the encoder-decoder bundles: <data folder>/Brooksound/Models, or the same
// under the temporary folder when there is no data folder. Not created here.
std::filesystem::path defaultModelsDirectory();

// <directory>/vocab.json: an array of pieces (index = id) or an object of decimal ids (optional sign) to
// pieces. Keys that are not integers are skipped; for two keys of one id the later one in the file wins.
// Other content: ASRError::processingFailed "Failed to parse vocab.json (expected array or dict)"; a file
// that cannot be opened: ASRError::fileAccessFailed.
TokenVocabulary loadVocabularyFile(const std::filesystem::path& directory);
// The same reading of a vocabulary text; none when it has neither form.
std::optional<TokenVocabulary> parseVocabulary(const std::string& json);

// The best id of each of the first `n` frames of [1, F, V] logits (32-bit or 16-bit float); the
// lowest id among equal maxima. Throws ASRError::processingFailed when the array is not of that shape
// or holds fewer than `n` frames, instead of reading past it.
std::vector<int64_t> argmaxPerFrame(const quill::ml::MLMultiArray& logits, int64_t n);

// Pieces of the known ids joined, U+2581 as a space, spaces and tabs trimmed at both ends.
std::string ctcTokensToText(const std::vector<int64_t>& tokenIds, const TokenVocabulary& vocabulary);

// Joins the token ids of two overlapping windows at the longest run common to the tail of `previous`
// and the head of `next` (each `maxOverlap` long); a run shorter than `minOverlap` appends `next` whole.
std::vector<int64_t> mergeOverlappingTokens(const std::vector<int64_t>& previous, const std::vector<int64_t>& next,
                                            int64_t maxOverlap = 32, int64_t minOverlap = 4);

// [start, end) sample ranges of fixed windows starting every `step` samples, the last one reaching
// the end; audio of at most one window is one window.
std::vector<std::pair<int64_t, int64_t>> windowPlan(int64_t sampleCount, int64_t window, int64_t step);

// "<name>.mlmodelc" of a folder through the hub's model loader; a load failure becomes
// ASRError::processingFailed "<family> model <path> failed to load: ...". A lone "<name>.mlpackage" is
// refused naming the compiled model, since nothing here compiles packages; with neither,
// ASRError::processingFailed "<family> model not found: <name>".
quill::ml::MLModelPtr loadCompiledModel(const std::string& family, const std::string& name,
                                        const std::filesystem::path& directory,
                                        const quill::ml::MLModelConfiguration& configuration);

// [1, N] float32 samples times scale (no clipping), the preprocessors' "waveform".
quill::ml::MLMultiArrayPtr scaledWaveform(const std::vector<float>& samples, float scale);

// [1, bucket, width] float32 zeros holding the first `frames` rows of a [1, T, width] feature array.
quill::ml::MLMultiArrayPtr paddedFeatures(const quill::ml::MLMultiArray& features, int64_t frames, int64_t bucket,
                                          int64_t width);

// A model output that must be there: ASRError::processingFailed "<family> <model> produced no `<name>`".
quill::ml::MLMultiArrayPtr requiredOutput(const quill::ml::MLFeatureProvider& outputs, const std::string& name,
                                          const std::string& family, const std::string& model);
// An int32 array of the given shape whose first element is value (the rest zero).
quill::ml::MLMultiArrayPtr int32Scalar(int64_t value, std::vector<int64_t> shape = {1});

// One bundle's repository folder and how its download is logged.
struct BundleDownload {
    std::string family;                  // "Canary" -> "Downloading Canary models ... from HuggingFace..."
    Repo repo;
    std::filesystem::path root;          // the models folder the hub downloads into
    std::filesystem::path folder;        // the bundle's own folder under root
    std::optional<std::string> variant;  // the hub's variant of the repository
    bool variantInMessage = false;       // "Downloading <family> models (<variant>) from HuggingFace..."
};

// The download with the families' shared messages: with force the folder is removed first (a failure
// ignored); otherwise a complete folder is kept as it is. Pass a named bundle: a braced temporary in the
// co_await expression is freed twice by the compiler's coroutine lowering.
asio::awaitable<void> downloadBundle(const AppLogger& log, BundleDownload bundle, bool force, bool complete,
                                     ProgressHandler progress, std::optional<HubSession> session);

// The hub's cache check, download and load step with one recovery, on a thread of its own.
template <class T>
asio::awaitable<T> prepareAndLoadBundle(Repo repo, std::filesystem::path root, NameSet required,
                                        std::optional<std::string> variant, std::function<T()> loadStep,
                                        ProgressHandler progress, std::optional<HubSession> session) {
    std::function<T(const HubSession&)> work = [repo, root, required, variant, loadStep, progress](const HubSession& s) {
        return ModelHub::prepareAndLoad<T>(repo, root, required, variant, DownloadConfig{1800, 1048576, 120, 4}, progress,
                                           loadStep, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    co_return co_await offloadBlockingResult<T>(std::move(work), std::move(hub));
}

// Spaces and tabs removed from both ends (line breaks stay).
std::string trimHorizontalWhitespace(const std::string& text);
// Every U+2581 replaced by one space.
std::string replaceWordMarks(const std::string& text);

} // namespace RecognizerUtilities
} // namespace brooksound
