#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Sound/SoundPlayback.hpp"
#include "QuillmereApp/Store/AppStoreServices.hpp"

namespace quillmere {

// The wake word's short cues, "Tink" and "Pop": sound files of our own among the application's
// resources ("<name>.wav"), played on the default output. Files are read once, never on the main thread.
class CueSoundPlayer final : public SystemSoundPlaying, public std::enable_shared_from_this<CueSoundPlayer> {
public:
    static std::shared_ptr<CueSoundPlayer> make(std::shared_ptr<quill::sound::SoundServer> server,
                                                std::vector<std::filesystem::path> resourceFolders);
    // Returns at once; the cue plays on the sound server's thread. An unknown name plays nothing.
    void play(std::string name) override;
    // Plays a cue to its end; false when the name is not a cue or it could not be played.
    asio::awaitable<bool> playToEnd(std::string name);
    // The decoded cue; none when the name is not a cue or its file is missing or unreadable.
    std::shared_ptr<const quill::sound::SoundClip> clip(const std::string& name);

    static const std::vector<std::string>& cueNames();

private:
    CueSoundPlayer(std::shared_ptr<quill::sound::SoundServer> server, std::vector<std::filesystem::path> folders)
        : server_(std::move(server)), folders_(std::move(folders)) {}

    std::shared_ptr<quill::sound::SoundServer> server_;
    std::vector<std::filesystem::path> folders_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const quill::sound::SoundClip>> clips_; // guarded by mutex_
};

} // namespace quillmere
