#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "QuillmereApp/Storage/SessionAudioFile.hpp"

namespace quillmere {

// "<folder>/<base>-16k.wav" for "<folder>/<base>.<ext>": the 16 kHz companion of a session recording.
std::filesystem::path sixteenKilohertzWAVCompanionURL(const std::filesystem::path& url);

// "aac" for .m4a in any case; any other extension but .wav as itself in lower case; .wav or none by sample format.
std::string sessionAudioFormatName(const std::filesystem::path& url, quill::audio::SampleFormat sampleFormat);

// The audio of finished sessions in the Recordings folder: <UUID>.wav (and <UUID>-16k.wav) while recording,
// <UUID>.m4a (AAC) once persisted. Operations run one at a time.
//
// Session identifiers are the UUID's text form; anything else is refused, so an identifier can never
// name a file outside the folder. Types with uuidString() are accepted as they are.
class SessionAudioStore {
public:
    explicit SessionAudioStore(std::filesystem::path recordingsDirectory);

    const std::filesystem::path& recordingsDirectory() const { return recordingsDirectory_; }

    // Encodes the source into <UUID>.m4a, removes the source and its 16 kHz companion, and describes the
    // result. Throws AppError (encoding), quill::audio::AudioError (reading) or filesystem_error.
    SessionAudioFile persistSessionAudio(const std::filesystem::path& source, std::string_view sessionID);
    // Removes <UUID>.wav, <UUID>.m4a and <UUID>-16k.wav where present; never fails.
    void removeAudioFiles(std::string_view sessionID) noexcept;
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

    template <typename Identifier>
        requires requires(const Identifier& id) { { id.uuidString() } -> std::convertible_to<std::string>; }
    SessionAudioFile persistSessionAudio(const std::filesystem::path& source, const Identifier& id) {
        return persistSessionAudio(source, std::string(id.uuidString()));
    }
    template <typename Identifier>
        requires requires(const Identifier& id) { { id.uuidString() } -> std::convertible_to<std::string>; }
    void removeAudioFiles(const Identifier& id) noexcept {
        removeAudioFiles(std::string(id.uuidString()));
    }

    // The name used while encoding into `destination`.
    static std::filesystem::path partialURL(const std::filesystem::path& destination);

private:
    // Upper-case canonical form of a UUID string; empty when the text is not one.
    static std::string canonicalSessionID(std::string_view text);
    bool isInsideRecordings(const std::filesystem::path& url) const;

    std::filesystem::path recordingsDirectory_;
    std::recursive_mutex serial_;
    quill::UnifiedLog log_;
};

} // namespace quillmere
