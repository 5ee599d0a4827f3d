#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Brooksound/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Support/TempDir.hpp"
#include "../ASR/TinyAsrFamily.hpp"
#include "TinyEouFamily.hpp"

namespace eoutest {

using asrtest::await;
using asrtest::ToneClip;

// A real model whose prediction throws on chosen calls (counted from 1).
class FailingModel final : public brooksound::StreamingModel {
public:
    FailingModel(brooksound::StreamingModelPtr inner, std::vector<int> failingCalls)
        : inner_(std::move(inner)), failingCalls_(std::move(failingCalls)) {}
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> prediction(
        const quill::ml::MLFeatureProvider& input) const override {
        const int call = ++calls_;
        for (int failing : failingCalls_)
            if (call == failing) throw std::runtime_error("injected prediction failure");
        return inner_->prediction(input);
    }
    int calls() const { return calls_; }

private:
    brooksound::StreamingModelPtr inner_;
    std::vector<int> failingCalls_;
    mutable std::atomic<int> calls_{0};
};

// The family written into a temporary folder and a recognizer loaded from it.
struct LoadedEou {
    explicit LoadedEou(TinyEouOptions options = {}, int debounceMs = 1280, bool debugFeatures = false,
                       brooksound::StreamingModelWrapper wrapper = {})
        : options(options) {
        writeTinyEouFamily(dir.path(), options);
        manager = std::make_shared<brooksound::StreamingEouAsrManager>(quill::ml::MLModelConfiguration{}, options.size,
                                                                        debounceMs, debugFeatures);
        if (wrapper) manager->setModelWrapper(std::move(wrapper));
        await(manager->loadModels(dir.path()));
    }
    // Appends and runs the window loop.
    void feed(const std::vector<float>& samples) {
        await(manager->appendSamples(samples));
        await(manager->processBufferedAudio());
    }
    quill::testing::TempDir dir{"wt-streaming-eou-"};
    TinyEouOptions options;
    std::shared_ptr<brooksound::StreamingEouAsrManager> manager;
};

}  // namespace eoutest
