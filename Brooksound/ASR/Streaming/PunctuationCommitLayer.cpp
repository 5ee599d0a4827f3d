#include "Brooksound/ASR/Streaming/PunctuationCommitLayer.hpp"

#include <cmath>
#include <vector>

namespace brooksound {

namespace {
bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Byte offsets where each UTF-8 code point starts.
std::vector<size_t> codePointStarts(const std::string& text) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}
}  // namespace

std::shared_ptr<PunctuationCommitLayer> PunctuationCommitLayer::make(std::set<std::string> punctuationMarks,
                                                                     bool commitOnTimeout, double debounceTimeout,
                                                                     std::shared_ptr<quill::Clock> clock) {
    return std::shared_ptr<PunctuationCommitLayer>(
        new PunctuationCommitLayer(std::move(punctuationMarks), commitOnTimeout, debounceTimeout, std::move(clock)));
}

PunctuationCommitLayer::PunctuationCommitLayer(std::set<std::string> punctuationMarks, bool commitOnTimeout,
                                               double debounceTimeout, std::shared_ptr<quill::Clock> clock)
    : debounceTimeout_(debounceTimeout),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      clock_(std::move(clock)),
      lastUpdateTime_(clock_->wallNow()) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    if (debounceTask_) debounceTask_->cancel();
}

void PunctuationCommitLayer::appendCommitted(const std::string& text) {
    if (!committedText_.empty() && !isWhitespace(committedText_.back())) committedText_ += ' ';
    committedText_ += text;
}

CommitLayerUpdate PunctuationCommitLayer::emit(std::optional<CommitReason> reason) {
    CommitLayerUpdate update;
    update.committedText = committedText_;
    update.ghostText = ghostText_;
    if (ghostText_.empty())
        update.totalText = committedText_;
    else if (committedText_.empty())
        update.totalText = ghostText_;
    else
        update.totalText = committedText_ + (isWhitespace(committedText_.back()) ? "" : " ") + ghostText_;
    update.lastCommitReason = std::move(reason);
    update.timestamp = clock_->wallNow();
    if (updateCallback_) updateCallback_(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::updateOnActor(const std::string& text) {
    cancelDebounce();
    lastUpdateTime_ = clock_->wallNow();
    const auto starts = codePointStarts(text);
    for (size_t k = starts.size(); k-- > 0;) {
        const size_t begin = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : text.size();
        std::string mark = text.substr(begin, end - begin);
        if (!punctuationMarks_.count(mark)) continue;
        size_t ghostStart = end;
        while (ghostStart < text.size() && isWhitespace(text[ghostStart])) ++ghostStart;
        std::string committed = text.substr(0, ghostStart);
        if (ghostStart == end) committed += ' ';
        appendCommitted(committed);
        ghostText_ = text.substr(ghostStart);
        return emit(CommitReason::punctuation(mark));
    }
    ghostText_ = text;
    scheduleDebounce();
    return emit(std::nullopt);
}

CommitLayerUpdate PunctuationCommitLayer::commitWith(CommitReason reason) {
    cancelDebounce();
    lastUpdateTime_ = clock_->wallNow();
    if (!ghostText_.empty()) {
        appendCommitted(ghostText_);
        ghostText_.clear();
    }
    return emit(std::move(reason));
}

void PunctuationCommitLayer::cancelDebounce() {
    if (debounceTask_) debounceTask_->cancel();
    debounceTask_.reset();
    ++debounceGeneration_;
}

void PunctuationCommitLayer::scheduleDebounce() {
    cancelDebounce();
    // A quiet period that is not a real duration never fires.
    if (!std::isfinite(debounceTimeout_) || debounceTimeout_ < 0) return;
    const int generation = debounceGeneration_;
    std::weak_ptr<PunctuationCommitLayer> weak = weak_from_this();
    const auto nanoseconds = std::chrono::nanoseconds(int64_t(std::min(debounceTimeout_ * 1e9, 9.2e18)));
    const bool commitOnTimeout = commitOnTimeout_;
    std::shared_ptr<quill::Clock> clock = clock_;
    debounceTask_ = quill::spawn([weak, nanoseconds, commitOnTimeout, generation, clock]() -> asio::awaitable<void> {
        co_await clock->sleep(nanoseconds);
        if (!commitOnTimeout) co_return;
        auto layer = weak.lock();
        if (!layer) co_return;
        auto fire = [layer, generation] {
            if (layer->debounceGeneration_ != generation) return;
            layer->commitGhostText(CommitReason::debounceTimeout());
        };
        co_await layer->isolated(fire);
    });
}

void PunctuationCommitLayer::commitGhostText(CommitReason reason) {
    if (ghostText_.empty()) return;
    appendCommitted(ghostText_);
    ghostText_.clear();
    emit(std::move(reason));
}

asio::awaitable<CommitLayerUpdate> PunctuationCommitLayer::update(std::string text) {
    auto work = [this, text] { return updateOnActor(text); };
    co_return co_await isolated(work);
}

asio::awaitable<CommitLayerUpdate> PunctuationCommitLayer::commitEndOfUtterance() {
    auto work = [this] { return commitWith(CommitReason::endOfUtterance()); };
    co_return co_await isolated(work);
}

asio::awaitable<CommitLayerUpdate> PunctuationCommitLayer::commitManually() {
    auto work = [this] { return commitWith(CommitReason::manualCommit()); };
    co_return co_await isolated(work);
}

asio::awaitable<void> PunctuationCommitLayer::reset() {
    auto work = [this] {
        cancelDebounce();
        committedText_.clear();
        ghostText_.clear();
        lastUpdateTime_ = clock_->wallNow();
        emit(std::nullopt);
    };
    co_await isolated(work);
}

asio::awaitable<void> PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    auto work = [this, callback]() mutable { updateCallback_ = std::move(callback); };
    co_await isolated(work);
}

asio::awaitable<std::string> PunctuationCommitLayer::committedText() {
    auto work = [this] { return committedText_; };
    co_return co_await isolated(work);
}

asio::awaitable<std::string> PunctuationCommitLayer::ghostText() {
    auto work = [this] { return ghostText_; };
    co_return co_await isolated(work);
}

}  // namespace brooksound
