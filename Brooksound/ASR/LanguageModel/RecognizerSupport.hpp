#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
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

// Small operations the CTC decoders and the Paraformer and SenseVoice recognizers share.
namespace brooksound::ctclm {

// Token id -> sub-word piece; a piece starting with U+2581 starts a word. Ids without a piece are allowed.
using TokenVocabulary = std::unordered_map<int64_t, std::string>;

// "vocab.json" of a folder: an array of pieces, or an object of decimal ids (optional sign) to pieces.
// Keys that are not integers are skipped; for two keys of one id the later one in the file wins.
// Other content: ASRError::processingFailed "Failed to parse vocab.json (expected array or dict)".
TokenVocabulary loadVocabularyFile(const std::filesystem::path& directory);
// The same reading of a vocabulary text; none when it has neither form.
std::optional<TokenVocabulary> parseVocabulary(const std::string& json);

// The best id of each of the first n rows of a [1, F, V] array (float32, else float16; lowest index on
// ties), read through the array's strides.
std::vector<int64_t> argmaxPerFrame(const quill::ml::MLMultiArray& logits, int64_t n);

// Pieces of the known ids joined, the word mark turned into a space, spaces and tabs trimmed at both ends.
std::string ctcTokensToText(const std::vector<int64_t>& tokenIds, const TokenVocabulary& vocabulary);

// "<name>.mlmodelc" of a folder through the hub's model loader. A lone "<name>.mlpackage" is refused
// naming the compiled model, since nothing here compiles packages; with neither, ASRError::processingFailed
// "<family> model not found: <name>".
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
// An int32 [1] array holding value.
quill::ml::MLMultiArrayPtr int32Scalar(int64_t value);

// The download of a bundle's repository folder with the families' shared messages: with force the folder
// is removed first (a failure ignored); otherwise a complete folder is kept as it is.
asio::awaitable<void> downloadBundle(const AppLogger& log, std::string family, Repo repo, std::filesystem::path root,
                                     std::filesystem::path folder, std::optional<std::string> variant, bool force,
                                     bool complete, ProgressHandler progress, std::optional<HubSession> session);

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

} // namespace brooksound::ctclm
