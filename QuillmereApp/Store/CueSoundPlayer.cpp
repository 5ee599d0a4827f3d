#include "QuillmereApp/Store/CueSoundPlayer.hpp"

#include <algorithm>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Concurrency.hpp"
#include "QuillmereApp/App/AppDebugLog.hpp"

namespace quillmere {

namespace {

const quill::UnifiedLog& soundLog() {
    static const quill::UnifiedLog log(kAppLogSubsystem, "sound");
    return log;
}

std::shared_ptr<quill::sound::SoundClip> decode(const std::filesystem::path& file) {
    quill::audio::AudioFileReader reader(file);
    const auto& format = reader.processingFormat();
    auto clip = std::make_shared<quill::sound::SoundClip>();
    clip->sampleRate = uint32_t(format.sampleRate);
    clip->channelCount = format.channelCount;
    auto buffer = quill::audio::AudioBuffer::make(format, 4096);
    if (!buffer) return nullptr;
    for (;;) {
        reader.read(*buffer, 4096);
        const uint32_t frames = buffer->frameLength();
        if (frames == 0) break;
        // The reader's planes become the interleaved samples the server takes.
        const size_t start = clip->samples.size();
        clip->samples.resize(start + size_t(frames) * size_t(format.channelCount));
        for (int channel = 0; channel < format.channelCount; ++channel) {
            const float* plane = buffer->floatChannelData(channel);
            for (uint32_t i = 0; i < frames; ++i)
                clip->samples[start + size_t(i) * size_t(format.channelCount) + size_t(channel)] = plane[i];
        }
    }
    return clip;
}

} // namespace

std::shared_ptr<CueSoundPlayer> CueSoundPlayer::make(std::shared_ptr<quill::sound::SoundServer> server,
                                                     std::vector<std::filesystem::path> resourceFolders) {
    return std::shared_ptr<CueSoundPlayer>(new CueSoundPlayer(std::move(server), std::move(resourceFolders)));
}

const std::vector<std::string>& CueSoundPlayer::cueNames() {
    static const std::vector<std::string> names{"Tink", "Pop"};
    return names;
}

std::shared_ptr<const quill::sound::SoundClip> CueSoundPlayer::clip(const std::string& name) {
    // Only our own cue names ever become a file name.
    if (std::find(cueNames().begin(), cueNames().end(), name) == cueNames().end()) return nullptr;
    std::lock_guard lock(mutex_);
    if (auto it = clips_.find(name); it != clips_.end()) return it->second;
    std::shared_ptr<const quill::sound::SoundClip> found;
    for (const auto& folder : folders_) {
        std::error_code ec;
        const auto file = folder / (name + ".wav");
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        try {
            found = decode(file);
        } catch (const std::exception& e) {
            soundLog().write(quill::LogType::error, "cue unreadable name=" + name + " error=" + e.what());
        }
        break;
    }
    // A missing cue is remembered too, so it is looked for once.
    clips_[name] = found;
    return found;
}

asio::awaitable<bool> CueSoundPlayer::playToEnd(std::string name) {
    auto sound = clip(name);
    if (!sound) co_return false;
    co_return co_await quill::sound::playClip(server_, sound);
}

void CueSoundPlayer::play(std::string name) {
    auto self = shared_from_this();
    quill::spawn([self, name]() -> asio::awaitable<void> {
        if (!co_await self->playToEnd(name)) soundLog().write(quill::LogType::info, "cue not played name=" + name);
    });
}

} // namespace quillmere
