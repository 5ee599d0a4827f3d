#pragma once
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brooksound/ASR/MultilingualStreaming/StreamingNemotronMultilingualAsrManager.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "Support/TempDir.hpp"
#include "../ASR/TinyAsrFamily.hpp"
#include "TinyMultilingualFamily.hpp"

namespace mltest {

using asrtest::await;
using Manager = brooksound::StreamingNemotronMultilingualAsrManager;

// Collects the recognizer's log lines while alive.
class LogCapture {
public:
    LogCapture() {
        quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& r) {
            if (r.category != "NemotronMultilingualStreaming") return;
            std::lock_guard lock(mutex_);
            lines_.push_back({r.type, r.message});
        });
    }
    ~LogCapture() { quill::UnifiedLog::setSinkForTesting({}); }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_) out.push_back(l.second);
        return out;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    int count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return int(std::count_if(lines_.begin(), lines_.end(),
                                 [&](const auto& l) { return l.second.find(text) != std::string::npos; }));
    }
    // The level of the first line holding `text` (warnings and errors share the error type).
    std::optional<quill::LogType> typeOf(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.second.find(text) != std::string::npos) return l.first;
        return std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<quill::LogType, std::string>> lines_;
};

// A real tiny model that counts its calls and throws on chosen ones (counted from 1).
class CountingModel final : public brooksound::StreamingModel {
public:
    CountingModel(brooksound::StreamingModelPtr inner, std::vector<int> failing = {})
        : inner_(std::move(inner)), failing_(std::move(failing)) {}
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> prediction(
        const quill::ml::MLFeatureProvider& input) const override {
        return predict(input, {}, nullptr);
    }
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> predict(const quill::ml::MLFeatureProvider& input,
                                                                    const quill::ml::MLPredictionOptions& options,
                                                                    quill::ml::MLState* state) const override {
        const int call = ++calls_;
        if (std::find(failing_.begin(), failing_.end(), call) != failing_.end())
            throw std::runtime_error("injected prediction failure");
        return inner_->predict(input, options, state);
    }
    quill::ml::MLModelPtr model() const override { return inner_->model(); }
    int calls() const { return calls_; }
    void failAt(std::vector<int> calls) { failing_ = std::move(calls); }

private:
    brooksound::StreamingModelPtr inner_;
    std::vector<int> failing_;
    mutable std::atomic<int> calls_{0};
};

// Wraps every model in a CountingModel, reachable by name.
struct ModelCounters {
    std::map<std::string, std::shared_ptr<CountingModel>> models;
    std::map<std::string, std::vector<int>> failing;
    brooksound::StreamingModelWrapper wrapper() {
        return [this](const std::string& name, quill::ml::MLModelPtr model) -> brooksound::StreamingModelPtr {
            auto counting = std::make_shared<CountingModel>(brooksound::StreamingModel::wrap(std::move(model)),
                                                            failing.count(name) ? failing[name] : std::vector<int>{});
            models[name] = counting;
            return counting;
        };
    }
    int calls(const std::string& name) const {
        auto it = models.find(name);
        return it == models.end() ? 0 : it->second->calls();
    }
};

// Settings with the rescue and the gate off unless a test turns them on.
inline brooksound::MultilingualEnvironment::ProcessSettings quietSettings() {
    brooksound::MultilingualEnvironment::ProcessSettings s;
    s.rescueEnabled = false;
    s.vadThreshold = 0;
    return s;
}

// A variant written to a temporary folder and a manager loaded from it.
struct Loaded {
    explicit Loaded(TinyVariantOptions options = {},
                    brooksound::MultilingualEnvironment::ProcessSettings settings = quietSettings())
        : options(options) {
        writeTinyVariant(dir.path(), options);
        manager = std::make_shared<Manager>();
        manager->setModelWrapper(counters.wrapper());
        manager->setProcessSettings(settings);
        await(manager->loadModels(dir.path()));
    }
    std::string run(const std::vector<float>& audio) {
        await(manager->processSamples(audio));
        return await(manager->finish());
    }
    Manager::Snapshot snap() { return await(manager->snapshot()); }
    quill::testing::TempDir dir{"wt-multiling-"};
    TinyVariantOptions options;
    ModelCounters counters;
    std::shared_ptr<Manager> manager;
};

inline int64_t chunkSamples(const TinyVariantOptions& o) { return int64_t(o.chunkMelFrames) * 160; }

inline std::vector<int> ids(const std::vector<brooksound::TokenTiming>& timings) {
    std::vector<int> out;
    for (const auto& t : timings) out.push_back(int(t.tokenId));
    return out;
}

}  // namespace mltest
