#include "QuillmereApp/Transcription/TempAudioArtifactStore.hpp"

#include "Platform/Files/TemporaryDirectory.hpp"

namespace quillmere {

TempAudioArtifactStore::TempAudioArtifactStore() : TempAudioArtifactStore(quill::processTemporaryDirectory()) {}

TempAudioArtifactStore::TempAudioArtifactStore(std::filesystem::path temporaryDirectory)
    : tracker_(std::move(temporaryDirectory)) {}

asio::awaitable<void> TempAudioArtifactStore::track(std::filesystem::path fileURL, quill::UUID session) {
    // The work is named before the await: GCC 12 mishandles capturing temporaries inside co_await.
    auto work = [this, file = fileURL, session] { tracker_.track(file, session); };
    co_await isolated(work);
}

asio::awaitable<void> TempAudioArtifactStore::cleanup(quill::UUID session) {
    auto work = [this, session] { tracker_.cleanup(session); };
    co_await isolated(work);
}

} // namespace quillmere
