#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace brooksound {

struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind = Kind::manualCommit;
    std::string mark;  // the punctuation character (UTF-8) for `punctuation`
    bool operator==(const CommitReason&) const = default;
    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }
};

struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    std::string totalText;
    std::optional<CommitReason> lastCommitReason;
    quill::Clock::WallTime timestamp;
};

// Splits a streaming recognizer's text into committed text (never changes again) and the still-changing
// ghost tail: commits up to the last punctuation mark, after a quiet period, at an end of utterance or on
// request. Create it through make(): the quiet-period timer holds it weakly.
class PunctuationCommitLayer : public quill::Actor, public std::enable_shared_from_this<PunctuationCommitLayer> {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // Marks are single characters (UTF-8 code points). A negative or non-finite quiet period arms no timer.
    static std::shared_ptr<PunctuationCommitLayer> make(std::set<std::string> punctuationMarks, bool commitOnTimeout,
                                                        double debounceTimeout,
                                                        std::shared_ptr<quill::Clock> clock = quill::Clock::system());
    ~PunctuationCommitLayer() override;

    asio::awaitable<CommitLayerUpdate> update(std::string text);
    asio::awaitable<CommitLayerUpdate> commitEndOfUtterance();
    asio::awaitable<CommitLayerUpdate> commitManually();
    asio::awaitable<void> reset();
    asio::awaitable<void> setUpdateCallback(UpdateCallback callback);

    asio::awaitable<std::string> committedText();
    asio::awaitable<std::string> ghostText();

private:
    PunctuationCommitLayer(std::set<std::string> punctuationMarks, bool commitOnTimeout, double debounceTimeout,
                           std::shared_ptr<quill::Clock> clock);
    CommitLayerUpdate updateOnActor(const std::string& text);
    CommitLayerUpdate commitWith(CommitReason reason);
    void cancelDebounce();
    void scheduleDebounce();
    void commitGhostText(CommitReason reason);
    void appendCommitted(const std::string& text);
    CommitLayerUpdate emit(std::optional<CommitReason> reason);

    double debounceTimeout_;
    std::set<std::string> punctuationMarks_;
    bool commitOnTimeout_;
    std::shared_ptr<quill::Clock> clock_;
    std::string committedText_;
    std::string ghostText_;
    quill::Clock::WallTime lastUpdateTime_;
    std::optional<quill::Task<void>> debounceTask_;
    int debounceGeneration_ = 0;
    UpdateCallback updateCallback_;
};

}  // namespace brooksound
