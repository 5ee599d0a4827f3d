#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/DBus/DBusConnection.hpp"

namespace quillmere {

// A media player on the session bus (an "org.mpris.MediaPlayer2.*" name) as last reported.
struct MediaPlayerState {
    std::string busName;
    // "Playing", "Paused" or "Stopped"; none when the player does not say.
    std::optional<std::string> playbackStatus;
    bool hasMetadata = false;
    // Grows each time a player starts playing: the largest is the player most recently Playing.
    uint64_t playingSequence = 0;
};

// The session's media players, their playback status and metadata kept current through property
// changes and name-owner changes. Reads never wait; commands are sent without waiting for replies.
class MediaPlayers : public std::enable_shared_from_this<MediaPlayers> {
public:
    static constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

    // Subscribes first, then reads the players already there.
    static asio::awaitable<std::shared_ptr<MediaPlayers>> watch(std::shared_ptr<quill::dbus::Connection> bus);

    std::vector<MediaPlayerState> players() const;
    std::optional<MediaPlayerState> player(const std::string& busName) const;

    // "Pause", "Play" or "PlayPause" to the player.
    void send(const std::string& busName, const std::string& command);

private:
    explicit MediaPlayers(std::shared_ptr<quill::dbus::Connection> bus) : bus_(std::move(bus)) {}
    void added(const std::string& busName, const std::string& owner);
    void removed(const std::string& busName);
    void propertiesChanged(const quill::dbus::Message& message);
    void apply(const std::string& busName, const std::map<std::string, quill::dbus::Value>& properties);
    void refresh(const std::string& busName);

    std::shared_ptr<quill::dbus::Connection> bus_;
    quill::dbus::Registration ownerWatch_;
    quill::dbus::Registration propertyWatch_;
    mutable std::mutex mutex_;
    std::map<std::string, MediaPlayerState> players_; // by bus name
    std::map<std::string, std::string> owners_;       // bus name -> unique name
    uint64_t sequence_ = 0;
};

} // namespace quillmere
