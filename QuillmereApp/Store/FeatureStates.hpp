#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Services/Audio/CaptureDiagnostics.hpp"
#include "QuillmereApp/Store/Observable.hpp"

namespace quillmere {

enum class AudioDiagnosticsProperty { latest, history };

class AudioDiagnosticsState : public Observable<AudioDiagnosticsProperty> {
public:
    const AudioProcessingDiagnosticsSnapshot& latest() const { return latest_; }
    const std::vector<AudioProcessingDiagnosticsSnapshot>& history() const { return history_; }
    void setLatest(AudioProcessingDiagnosticsSnapshot value) { assign(latest_, std::move(value), Property::latest); }
    void setHistory(std::vector<AudioProcessingDiagnosticsSnapshot> value) {
        assign(history_, std::move(value), Property::history);
    }

private:
    AudioProcessingDiagnosticsSnapshot latest_ = AudioProcessingDiagnosticsSnapshot::idle();
    std::vector<AudioProcessingDiagnosticsSnapshot> history_;
};

enum class WakeWordRuntimeProperty { isListeningRequested, status, lastDetectedAt };

class WakeWordRuntimeState : public Observable<WakeWordRuntimeProperty> {
public:
    // What the listener is doing; `unavailable` carries the reason shown to the user.
    struct Status {
        struct Unavailable {
            std::string reason;
            friend bool operator==(const Unavailable&, const Unavailable&) = default;
        };
        struct Off {
            friend bool operator==(const Off&, const Off&) = default;
        };
        struct Listening {
            friend bool operator==(const Listening&, const Listening&) = default;
        };
        struct ListeningForStop {
            friend bool operator==(const ListeningForStop&, const ListeningForStop&) = default;
        };
        struct Paused {
            friend bool operator==(const Paused&, const Paused&) = default;
        };
        std::variant<Unavailable, Off, Listening, ListeningForStop, Paused> value = Off{};

        static Status unavailable(std::string reason) { return {Unavailable{std::move(reason)}}; }
        static Status off() { return {Off{}}; }
        static Status listening() { return {Listening{}}; }
        static Status listeningForStop() { return {ListeningForStop{}}; }
        static Status paused() { return {Paused{}}; }
        friend bool operator==(const Status&, const Status&) = default;
    };

    bool isListeningRequested() const { return isListeningRequested_; }
    const Status& status() const { return status_; }
    const std::optional<quill::Clock::WallTime>& lastDetectedAt() const { return lastDetectedAt_; }
    void setIsListeningRequested(bool value) { assign(isListeningRequested_, value, Property::isListeningRequested); }
    void setStatus(Status value) { assign(status_, std::move(value), Property::status); }
    void setLastDetectedAt(std::optional<quill::Clock::WallTime> value) {
        assign(lastDetectedAt_, value, Property::lastDetectedAt);
    }

private:
    bool isListeningRequested_ = false;
    Status status_;
    std::optional<quill::Clock::WallTime> lastDetectedAt_;
};

struct AppAlert {
    enum class Style { informational, warning, critical };
    quill::UUID id;
    Style style = Style::informational;
    std::string title;
    std::string message;
    std::string buttonTitle = "OK";
    friend bool operator==(const AppAlert&, const AppAlert&) = default;
};

enum class AppAlertProperty { queue };

// Alerts waiting to be shown, oldest first; identifiers stay unique.
class AppAlertState : public Observable<AppAlertProperty> {
public:
    const std::vector<AppAlert>& queue() const { return queue_; }
    void setQueue(std::vector<AppAlert> value) { assign(queue_, std::move(value), Property::queue); }
    // Appends unless an alert with the same identifier is queued (then nothing changes).
    void enqueue(AppAlert alert);
    // Removes every alert with the identifier; observers are told even when none matched.
    void dismiss(const quill::UUID& id);

private:
    std::vector<AppAlert> queue_;
};

} // namespace quillmere
