#include "QuillmereApp/Storage/SessionAudioStore.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "Platform/Audio/AudioFileWriter.hpp"
#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEncodeBlockFrames = 16384;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

AppError encodeFailure(const std::string& what, const quill::audio::AudioError& error) {
    if (error.code() == 0) return AppError::recordingFailed("Unable to " + what + " AAC audio file.");
    return AppError::recordingFailed("Unable to " + what + " AAC audio file (" + std::to_string(error.code()) + ").");
}

fs::path standardized(const fs::path& url) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(url, ignored);
    return (absolute.empty() ? url : absolute).lexically_normal();
}

} // namespace

fs::path sixteenKilohertzWAVCompanionURL(const fs::path& url) {
    return url.parent_path() / (url.stem().string() + "-16k.wav");
}

std::string sessionAudioFormatName(const fs::path& url, quill::audio::SampleFormat sampleFormat) {
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    extension = lower(extension);
    if (extension == "m4a") return "aac";
    if (!extension.empty() && extension != "wav") return extension;
    switch (sampleFormat) {
    case quill::audio::SampleFormat::other: return "other";
    case quill::audio::SampleFormat::float32: return "pcm_float32";
    case quill::audio::SampleFormat::float64: return "pcm_float64";
    case quill::audio::SampleFormat::int16: return "pcm_int16";
    case quill::audio::SampleFormat::int32: return "pcm_int32";
    }
    return "unknown";
}

SessionAudioFolder::SessionAudioFolder(fs::path recordingsDirectory)
    : recordingsDirectory_(std::move(recordingsDirectory)), log_(kAppLogSubsystem, "SessionAudioStore") {}

fs::path SessionAudioFolder::partialURL(const fs::path& destination) {
    return destination.parent_path() / (destination.filename().string() + ".partial");
}

void SessionAudioFolder::ensureRecordingsDirectory() {
    std::error_code error;
    fs::create_directories(recordingsDirectory_, error);
    if (error) throw fs::filesystem_error("Unable to create the Recordings folder", recordingsDirectory_, error);
}

void SessionAudioFolder::removeFileIfPresent(const fs::path& url) noexcept {
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(url, ignored))) fs::remove(url, ignored);
}

SessionAudioFile SessionAudioFolder::persistSessionAudio(const fs::path& source, const quill::UUID& sessionID) {
    fs::path destination = recordingsDirectory_ / (sessionID.uuidString() + ".m4a");
    ensureRecordingsDirectory();
    if (standardized(source) != standardized(destination)) {
        removeFileIfPresent(destination);
        encodeAAC(source, destination); // on failure the source stays in place
        std::error_code ignored;
        fs::remove(source, ignored);
    }
    removeFileIfPresent(sixteenKilohertzWAVCompanionURL(source));
    return describeAudioFile(destination);
}

void SessionAudioFolder::encodeAAC(const fs::path& source, const fs::path& destination) {
    quill::audio::AudioFileReader file(source);
    const quill::audio::AudioFormat format = file.processingFormat();
    const fs::path partial = partialURL(destination);
    struct PartialFile {
        fs::path path;
        bool keep = false;
        ~PartialFile() {
            if (!keep) removeFileIfPresent(path);
        }
    } guard{partial};

    std::optional<quill::audio::AudioFileWriter> writer;
    try {
        writer.emplace(partial, quill::audio::AudioFileSettings::aacM4A(static_cast<int>(format.sampleRate), format.channelCount));
    } catch (const quill::audio::AudioEncoderConfigurationError& error) {
        throw encodeFailure("configure", error);
    } catch (const quill::audio::AudioError& error) {
        throw encodeFailure("create", error);
    }
    int64_t length = file.length();
    uint32_t capacity = length > 0 ? static_cast<uint32_t>(std::min<int64_t>(length, kEncodeBlockFrames)) : kEncodeBlockFrames;
    auto buffer = quill::audio::AudioBuffer::make(format, std::max<uint32_t>(1, capacity));
    if (!buffer) throw AppError::recordingFailed("Unable to create audio conversion buffer.");
    // Memory stays at one block whatever the recording's length. Reading goes on until the decoder is
    // dry, as some containers only estimate their length.
    for (;;) {
        file.read(*buffer, buffer->frameCapacity());
        if (buffer->frameLength() == 0) break;
        try {
            writer->write(*buffer);
        } catch (const quill::audio::AudioError& error) {
            throw encodeFailure("write", error);
        }
    }
    try {
        writer->finish();
    } catch (const quill::audio::AudioError& error) {
        throw encodeFailure("write", error);
    }
    writer.reset();
    std::error_code error;
    fs::rename(partial, destination, error);
    if (error) throw fs::filesystem_error("Unable to move the encoded audio into place", partial, destination, error);
    guard.keep = true;
}

SessionAudioFile SessionAudioFolder::describeAudioFile(const fs::path& url, const quill::audio::AudioFileReading& file) {
    const auto& format = file.processingFormat();
    SessionAudioFile description;
    description.path = url.string();
    if (format.sampleRate > 0) description.durationSeconds = static_cast<double>(file.length()) / format.sampleRate;
    description.sampleRate = format.sampleRate;
    description.channels = format.channelCount;
    std::error_code error;
    auto size = fs::file_size(url, error);
    if (!error) description.byteCount = static_cast<int64_t>(size);
    description.format = sessionAudioFormatName(url, format.commonFormat);
    return description;
}

SessionAudioFile SessionAudioFolder::describeAudioFile(const fs::path& url) {
    quill::audio::AudioFileReader file(url);
    return describeAudioFile(url, file);
}

void SessionAudioFolder::removeAudioFiles(const quill::UUID& sessionID) noexcept {
    const std::string id = sessionID.uuidString();
    fs::path wav = recordingsDirectory_ / (id + ".wav");
    removeFileIfPresent(wav);
    removeFileIfPresent(recordingsDirectory_ / (id + ".m4a"));
    removeFileIfPresent(sixteenKilohertzWAVCompanionURL(wav));
}

bool SessionAudioFolder::isInsideRecordings(const fs::path& url) const {
    std::error_code error;
    fs::path folder = fs::weakly_canonical(recordingsDirectory_, error);
    if (error) return false;
    // The parent is resolved, not the file itself: a link inside the folder is removed as a link.
    fs::path parent = fs::weakly_canonical(standardized(url).parent_path(), error);
    if (error) return false;
    fs::path name = standardized(url).filename();
    if (name.empty() || name == "." || name == "..") return false;
    auto [folderEnd, parentIt] = std::mismatch(folder.begin(), folder.end(), parent.begin(), parent.end());
    return folderEnd == folder.end();
}

void SessionAudioFolder::deleteAudioFile(const fs::path& url) {
    if (!isInsideRecordings(url)) {
        log_.write(quill::LogType::error, "Refused to delete a file outside the Recordings folder: " + url.string(), true);
        throw fs::filesystem_error("Refusing to delete a file outside the Recordings folder", url,
                                   std::make_error_code(std::errc::operation_not_permitted));
    }
    std::error_code error;
    if (!fs::exists(fs::symlink_status(url, error))) return;
    fs::remove(url, error);
    if (error) throw fs::filesystem_error("Unable to delete audio file", url, error);
}

void SessionAudioFolder::deleteAllRecordings() noexcept {
    std::error_code error;
    if (!fs::is_directory(recordingsDirectory_, error)) return;
    fs::directory_iterator it(recordingsDirectory_, error);
    if (error) return; // an unreadable folder counts as empty
    std::vector<fs::path> items;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') continue;
        items.push_back(it->path());
    }
    for (const auto& item : items) {
        std::error_code ignored;
        fs::remove_all(item, ignored);
    }
}

SessionAudioStore::SessionAudioStore(fs::path recordingsDirectory)
    : recordingsDirectory_(recordingsDirectory), folder_(std::move(recordingsDirectory)) {}

// The work captures the coroutine's own parameters by reference: they live in its frame until the
// actor has finished (a cancelled caller still waits for that), and keeping non-trivial temporaries out
// of co_await expressions sidesteps a compiler fault with their destruction.
asio::awaitable<SessionAudioFile> SessionAudioStore::persistSessionAudio(fs::path source, quill::UUID sessionID) {
    SessionAudioFile file = co_await isolated([this, &source, &sessionID] { return folder_.persistSessionAudio(source, sessionID); });
    co_return file;
}

asio::awaitable<void> SessionAudioStore::removeAudioFiles(quill::UUID sessionID) {
    co_await isolated([this, &sessionID] { folder_.removeAudioFiles(sessionID); });
}

asio::awaitable<void> SessionAudioStore::deleteAudioFile(fs::path url) {
    co_await isolated([this, &url] { folder_.deleteAudioFile(url); });
}

asio::awaitable<void> SessionAudioStore::deleteAllRecordings() {
    co_await isolated([this] { folder_.deleteAllRecordings(); });
}

asio::awaitable<void> SessionAudioStore::encodeAAC(fs::path source, fs::path destination) {
    co_await isolated([this, &source, &destination] { folder_.encodeAAC(source, destination); });
}

asio::awaitable<SessionAudioFile> SessionAudioStore::describeAudioFile(fs::path url) {
    SessionAudioFile file = co_await isolated([this, &url] { return folder_.describeAudioFile(url); });
    co_return file;
}

asio::awaitable<void> SessionAudioStore::ensureRecordingsDirectory() {
    co_await isolated([this] { folder_.ensureRecordingsDirectory(); });
}

} // namespace quillmere
