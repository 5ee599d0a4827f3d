#include "QuillmereApp/Services/Audio/MediaPlayers.hpp"

namespace quillmere {

using quill::dbus::Value;

namespace {
constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
} // namespace

asio::awaitable<std::shared_ptr<MediaPlayers>> MediaPlayers::watch(std::shared_ptr<quill::dbus::Connection> bus) {
    std::shared_ptr<MediaPlayers> self(new MediaPlayers(bus));
    std::weak_ptr<MediaPlayers> weak = self;
    auto onOwner = [weak](const std::string& name, const std::string&, const std::string& newOwner) {
        auto players = weak.lock();
        if (!players || name.rfind(kPrefix, 0) != 0) return;
        if (newOwner.empty()) {
            players->removed(name);
        } else {
            players->added(name, newOwner);
        }
    };
    self->ownerWatch_ = co_await bus->watchNameOwners("org.mpris.MediaPlayer2", true, onOwner);
    auto onProperties = [weak](const quill::dbus::Message& message) {
        if (auto players = weak.lock()) players->propertiesChanged(message);
    };
    quill::dbus::SignalMatch match{"", kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", kPlayerInterface, ""};
    self->propertyWatch_ = co_await bus->subscribe(match, onProperties);
    const auto names = co_await bus->listNames();
    for (const auto& name : names) {
        if (name.rfind(kPrefix, 0) != 0) continue;
        auto owner = co_await bus->nameOwner(name);
        if (owner) self->added(name, *owner);
    }
    co_return self;
}

std::vector<MediaPlayerState> MediaPlayers::players() const {
    std::lock_guard lock(mutex_);
    std::vector<MediaPlayerState> out;
    for (const auto& [name, state] : players_) out.push_back(state);
    return out;
}

std::optional<MediaPlayerState> MediaPlayers::player(const std::string& busName) const {
    std::lock_guard lock(mutex_);
    auto it = players_.find(busName);
    if (it == players_.end()) return std::nullopt;
    return it->second;
}

void MediaPlayers::added(const std::string& busName, const std::string& owner) {
    {
        std::lock_guard lock(mutex_);
        owners_[busName] = owner;
        players_.try_emplace(busName, MediaPlayerState{busName, std::nullopt, false, 0});
    }
    refresh(busName);
}

void MediaPlayers::removed(const std::string& busName) {
    std::lock_guard lock(mutex_);
    owners_.erase(busName);
    players_.erase(busName);
}

void MediaPlayers::refresh(const std::string& busName) {
    auto done = [weak = weak_from_this(), busName](std::exception_ptr error, const quill::dbus::Arguments& reply) {
        auto self = weak.lock();
        if (!self || error || reply.empty()) return;
        std::map<std::string, Value> properties;
        try {
            for (const auto& entry : reply.front().items()) properties[entry.items()[0].asString()] = entry.items()[1].unwrapped();
        } catch (const quill::dbus::DBusError&) {
            return;
        }
        self->apply(busName, properties);
    };
    bus_->send({busName, kPath, "org.freedesktop.DBus.Properties", "GetAll", {Value::string(kPlayerInterface)}}, done);
}

void MediaPlayers::propertiesChanged(const quill::dbus::Message& message) {
    std::string busName;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, owner] : owners_) {
            if (owner == message.sender) busName = name;
        }
    }
    if (busName.empty() || message.arguments.size() < 2) return;
    std::map<std::string, Value> changed;
    try {
        for (const auto& entry : message.arguments[1].items()) changed[entry.items()[0].asString()] = entry.items()[1].unwrapped();
        if (message.arguments.size() >= 3 && !message.arguments[2].asStringList().empty()) {
            // Invalidated without a value: read them again.
            refresh(busName);
        }
    } catch (const quill::dbus::DBusError&) {
        return;
    }
    apply(busName, changed);
}

void MediaPlayers::apply(const std::string& busName, const std::map<std::string, Value>& properties) {
    std::lock_guard lock(mutex_);
    auto it = players_.find(busName);
    if (it == players_.end()) return;
    auto& state = it->second;
    try {
        if (auto status = properties.find("PlaybackStatus"); status != properties.end() && status->second.type() == 's') {
            if (status->second.asString() == "Playing" && state.playbackStatus != "Playing") state.playingSequence = ++sequence_;
            state.playbackStatus = status->second.asString();
        }
        if (auto metadata = properties.find("Metadata"); metadata != properties.end() && metadata->second.type() == 'a') {
            state.hasMetadata = !metadata->second.items().empty();
        }
    } catch (const quill::dbus::DBusError&) {
    }
}

void MediaPlayers::send(const std::string& busName, const std::string& command) {
    bus_->send({busName, kPath, kPlayerInterface, command, {}});
}

} // namespace quillmere
