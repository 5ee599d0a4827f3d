#pragma once
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "QuillmereApp/Storage/SessionAudioFile.hpp"

namespace quillmere {

// "<folder>/<base>-16k.wav" for "<folder>/<base>.<ext>": the 16 kHz companion of a session recording.
std::filesystem::path sixteenKilohertzWAVCompanionURL(const std::filesystem::path& url);

// "aac" for .m4a in any case; any other extension but .wav as itself in lower case; .wav or none by sample format.
std::string sessionAudioFormatName(const std::filesystem::path& url, quill::audio::SampleFormat sampleFormat);

// The file work of the session audio store over the Recordings folder: <UUID>.wav (and <UUID>-16k.wav)
// while recording, <UUID>.m4a (AAC) once persisted. Not synchronized: SessionAudioStore runs it one
// operation at a time.
class SessionAudioFolder {
public:
    explicit SessionAudioFolder(std::filesystem::path recordingsDirectory);

    const std::filesystem::path& recordingsDirectory() const { return recordingsDirectory_; }

    // Encodes the source into <UUID>.m4a, removes the source and its 16 kHz companion, and describes the
    // result. Throws AppError (encoding), quill::audio::AudioError (reading) or filesystem_error.
    SessionAudioFile persistSessionAudio(const std::filesystem::path& source, const quill::UUID& sessionID);
    // Removes <UUID>.wav, <UUID>.m4a and <UUID>-16k.wav where present; never fails.
    void removeAudioFiles(const quill::UUID& sessionID) noexcept;
    // Removes the file at `url` when one exists there. Only locations inside the Recordings folder are
    // accepted; others are refused (logged, and thrown as a permission error). A failed removal is thrown.
    void deleteAudioFile(const std::filesystem::path& url);
    // Removes every item of the Recordings folder that is not hidden; never fails.
    void deleteAllRecordings() noexcept;

    // Converts an audio file to AAC in an MPEG-4 file at the source's rate and channel count. The file
    // is written under a temporary name beside the destination and renamed when complete, so a failure
    // never leaves a partial destination behind.
    void encodeAAC(const std::filesystem::path& source, const std::filesystem::path& destination);
    SessionAudioFile describeAudioFile(const std::filesystem::path& url);
    // The description from an open reader (rate, channels, length) and the file's path and size.
    static SessionAudioFile describeAudioFile(const std::filesystem::path& url, const quill::audio::AudioFileReading& file);
    void ensureRecordingsDirectory();
    static void removeFileIfPresent(const std::filesystem::path& url) noexcept;

    // The name used while encoding into `destination`.
    static std::filesystem::path partialURL(const std::filesystem::path& destination);

private:
    bool isInsideRecordings(const std::filesystem::path& url) const;

    std::filesystem::path recordingsDirectory_;
    quill::UnifiedLog log_;
};

// What the app controller uses to remove stored session audio.
class SessionAudioCleaning {
public:
    virtual ~SessionAudioCleaning() = default;
    virtual asio::awaitable<void> removeAudioFiles(quill::UUID sessionID) = 0;
    virtual asio::awaitable<void> deleteAudioFile(std::filesystem::path url) = 0;
    virtual asio::awaitable<void> deleteAllRecordings() = 0;
};

// Keeps the audio of finished dictation sessions. Every operation runs on the store's own executor, one
// at a time: a second persist, or a delete, waits until a running encode has finished.
class SessionAudioStore final : public quill::Actor, public SessionAudioCleaning {
public:
    explicit SessionAudioStore(std::filesystem::path recordingsDirectory);

    const std::filesystem::path& recordingsDirectory() const { return recordingsDirectory_; }

    asio::awaitable<SessionAudioFile> persistSessionAudio(std::filesystem::path source, quill::UUID sessionID);
    asio::awaitable<void> removeAudioFiles(quill::UUID sessionID) override;
    asio::awaitable<void> deleteAudioFile(std::filesystem::path url) override;
    asio::awaitable<void> deleteAllRecordings() override;
    asio::awaitable<void> encodeAAC(std::filesystem::path source, std::filesystem::path destination);
    asio::awaitable<SessionAudioFile> describeAudioFile(std::filesystem::path url);
    asio::awaitable<void> ensureRecordingsDirectory();

private:
    const std::filesystem::path recordingsDirectory_;
    SessionAudioFolder folder_; // touched only on the actor's executor
};

} // namespace quillmere
