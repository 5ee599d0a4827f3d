#include "Brooksound/Enhancement/LocalVqeStream.hpp"

#include <algorithm>
#include <cstring>

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {

int64_t elementCount(const std::vector<int64_t>& shape) {
    int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

asio::awaitable<bool> taskCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

} // namespace

std::shared_ptr<LocalVqeStream> LocalVqeStream::make(quill::ml::MLModelPtr model, int64_t samplesPerCall,
                                                     PredictFunction predict) {
    return std::shared_ptr<LocalVqeStream>(new LocalVqeStream(std::move(model), samplesPerCall, std::move(predict)));
}

LocalVqeStream::LocalVqeStream(quill::ml::MLModelPtr model, int64_t samplesPerCall, PredictFunction predict)
    : model_(std::move(model)), predict_(std::move(predict)), samplesPerCall_(samplesPerCall) {
    if (!model_) throw LocalVqeError::modelLoadingFailed("no model");
    const auto& description = model_->modelDescription();
    const auto* mic = description.input("mic");
    const auto* ref = description.input("ref");
    if (!mic || !ref || !mic->multiArrayConstraint || !ref->multiArrayConstraint)
        throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    const auto& micShape = mic->multiArrayConstraint->shape;
    const auto& refShape = ref->multiArrayConstraint->shape;
    const int64_t product = elementCount(micShape);
    if (product != samplesPerCall_ || micShape != refShape)
        throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(product) +
                                                " samples per call, expected " + std::to_string(samplesPerCall_));
    micInput_ = MLMultiArray::make(micShape, MLMultiArrayDataType::float32);
    refInput_ = MLMultiArray::make(refShape, MLMultiArrayDataType::float32);
    for (const auto& input : description.inputs) {
        if (input.name.rfind("in_", 0) != 0 || !input.multiArrayConstraint) continue;
        const std::string state = input.name.substr(3);
        if (!description.output("out_" + state))
            throw LocalVqeError::modelLoadingFailed("state '" + state + "' has no matching output");
        stateNames_.push_back(state);
        stateShapes_[state] = input.multiArrayConstraint->shape;
    }
    if (stateNames_.empty()) throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    std::sort(stateNames_.begin(), stateNames_.end());
    states_ = makeZeroStates(stateNames_, stateShapes_);
    if (!predict_) {
        predict_ = [model = model_](const quill::ml::MLFeatureProvider& input) { return model->prediction(input); };
    }
}

std::map<std::string, MLMultiArrayPtr> LocalVqeStream::makeZeroStates(
    const std::vector<std::string>& names, const std::map<std::string, std::vector<int64_t>>& shapes) {
    std::map<std::string, MLMultiArrayPtr> out;
    for (const auto& name : names) {
        auto shape = shapes.find(name);
        if (shape == shapes.end()) continue;
        auto array = MLMultiArray::make(shape->second, MLMultiArrayDataType::float32);
        std::memset(array->data<void>(), 0, size_t(array->count()) * sizeof(float));
        out[name] = std::move(array);
    }
    return out;
}

std::vector<float> LocalVqeStream::enhancedSamples(const MLMultiArray& array, int64_t count) {
    std::vector<float> out(size_t(count), 0.0f);
    const int64_t n = std::min(array.count(), count);
    if (n <= 0) return out;
    if (array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), array.data<float>(), size_t(n) * sizeof(float));
    } else {
        std::vector<float> all(size_t(array.count()));
        array.readFloats(all.data());
        std::copy_n(all.begin(), n, out.begin());
    }
    return out;
}

asio::awaitable<std::vector<float>> LocalVqeStream::process(std::vector<float> mic, std::vector<float> ref) {
    if (mic.size() != ref.size())
        throw LocalVqeError::lengthMismatch(static_cast<int64_t>(mic.size()), static_cast<int64_t>(ref.size()));
    std::function<asio::awaitable<std::vector<float>>()> body = [this, &mic, &ref] {
        return enqueueAndRun(std::move(mic), std::move(ref));
    };
    co_return co_await runOperation(std::move(body));
}

asio::awaitable<std::vector<float>> LocalVqeStream::flush() {
    std::function<asio::awaitable<std::vector<float>>()> body = [this] { return drainPending(); };
    co_return co_await runOperation(std::move(body));
}

asio::awaitable<void> LocalVqeStream::reset() {
    std::function<asio::awaitable<std::vector<float>>()> body = [this]() -> asio::awaitable<std::vector<float>> {
        resetState();
        co_return std::vector<float>{};
    };
    co_await runOperation(std::move(body));
}

LocalVqeStream::Counters LocalVqeStream::snapshot() const {
    return Counters{samplesIn_, samplesOut_, static_cast<int64_t>(pendingMic_.size()), leadingSamplesToDrop_,
                    states_.empty()};
}

asio::awaitable<LocalVqeStream::Counters> LocalVqeStream::counters() {
    Counters result;
    std::function<asio::awaitable<std::vector<float>>()> body = [this, &result]() -> asio::awaitable<std::vector<float>> {
        result = snapshot();
        co_return std::vector<float>{};
    };
    co_await runOperation(std::move(body));
    co_return result;
}

int64_t LocalVqeStream::waitingCallers() const {
    std::lock_guard lock(gateMutex_);
    return static_cast<int64_t>(operationWaiters_.size());
}

asio::awaitable<std::vector<float>> LocalVqeStream::runOperation(
    std::function<asio::awaitable<std::vector<float>>()> body) {
    co_await acquireOperation();
    // Handed the gate just as this caller was cancelled: give it on and report the cancellation.
    if (co_await taskCancelled()) {
        releaseOperation();
        throw quill::CancellationError();
    }
    std::exception_ptr failure;
    std::vector<float> result;
    try {
        result = co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failed or cancelled model call leaves a fresh stream; the samples of that operation are lost.
        resetState();
        releaseOperation();
        std::rethrow_exception(failure);
    }
    releaseOperation();
    co_return result;
}

asio::awaitable<void> LocalVqeStream::acquireOperation() {
    co_await quill::checkCancellation();
    std::shared_ptr<quill::OneShot> wake;
    uint64_t id = 0;
    {
        std::lock_guard lock(gateMutex_);
        if (!operationInProgress_) {
            operationInProgress_ = true;
            co_return;
        }
        id = nextWaiterId_++;
        wake = quill::OneShot::make();
        operationWaiters_.push_back({id, wake});
    }
    bool cancelled = false;
    try {
        co_await wake->wait();
    } catch (const quill::CancellationError&) {
        cancelled = true;
    }
    if (cancelled) {
        cancelWaiter(id);
        throw quill::CancellationError();
    }
}

void LocalVqeStream::cancelWaiter(uint64_t id) {
    std::lock_guard lock(gateMutex_);
    auto it = std::find_if(operationWaiters_.begin(), operationWaiters_.end(), [id](const Waiter& w) { return w.id == id; });
    if (it != operationWaiters_.end()) operationWaiters_.erase(it);
}

void LocalVqeStream::releaseOperation() {
    std::lock_guard lock(gateMutex_);
    while (!operationWaiters_.empty()) {
        Waiter next = std::move(operationWaiters_.front());
        operationWaiters_.pop_front();
        // A waiter whose wait was already cancelled refuses the hand-over; the next one gets it.
        if (next.wake->wake()) return;
    }
    operationInProgress_ = false;
}

void LocalVqeStream::resetState() {
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = delaySamples;
}

asio::awaitable<std::vector<float>> LocalVqeStream::enqueueAndRun(std::vector<float> mic, std::vector<float> ref) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), ref.begin(), ref.end());
    samplesIn_ += static_cast<int64_t>(mic.size());
    const int64_t blocks = static_cast<int64_t>(pendingMic_.size()) / samplesPerCall_;
    co_return co_await runBlocks(blocks);
}

asio::awaitable<std::vector<float>> LocalVqeStream::drainPending() {
    const int64_t remaining = samplesIn_ - samplesOut_;
    if (remaining < 1) {
        resetState();
        co_return std::vector<float>{};
    }
    const int64_t pending = static_cast<int64_t>(pendingMic_.size());
    const int64_t n = samplesPerCall_;
    const int64_t target = (pending + delaySamples + n - 1) / n * n;
    pendingMic_.resize(size_t(target), 0.0f);
    pendingRef_.resize(size_t(target), 0.0f);
    std::vector<float> out = co_await runBlocks(target / n);
    if (static_cast<int64_t>(out.size()) > remaining) out.resize(size_t(remaining));
    resetState();
    co_return out;
}

asio::awaitable<std::vector<float>> LocalVqeStream::runBlocks(int64_t blocks) {
    std::vector<float> output;
    output.reserve(size_t(blocks * samplesPerCall_));
    for (int64_t b = 0; b < blocks; ++b) {
        std::vector<float> enhanced = co_await runModel(b * samplesPerCall_);
        output.insert(output.end(), enhanced.begin(), enhanced.end());
    }
    // Consumed samples leave the pending buffers once per operation, not once per block.
    if (blocks > 0) {
        const auto consumed = static_cast<std::ptrdiff_t>(blocks * samplesPerCall_);
        pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + consumed);
        pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + consumed);
    }
    co_return emit(std::move(output));
}

std::vector<float> LocalVqeStream::emit(std::vector<float> output) {
    if (leadingSamplesToDrop_ > 0) {
        const int64_t k = std::min(static_cast<int64_t>(output.size()), leadingSamplesToDrop_);
        output.erase(output.begin(), output.begin() + k);
        leadingSamplesToDrop_ -= k;
    }
    samplesOut_ += static_cast<int64_t>(output.size());
    return output;
}

asio::awaitable<std::vector<float>> LocalVqeStream::runModel(int64_t offset) {
    co_await quill::checkCancellation();
    if (states_.empty()) states_ = makeZeroStates(stateNames_, stateShapes_);
    std::memcpy(micInput_->data<float>(), pendingMic_.data() + offset, size_t(samplesPerCall_) * sizeof(float));
    std::memcpy(refInput_->data<float>(), pendingRef_.data() + offset, size_t(samplesPerCall_) * sizeof(float));
    MLDictionaryFeatureProvider input;
    input.set("mic", micInput_);
    input.set("ref", refInput_);
    for (const auto& name : stateNames_) {
        auto state = states_.find(name);
        if (state != states_.end()) input.set("in_" + name, state->second);
    }
    // The prediction runs on the caller's executor; other callers meanwhile queue at the gate.
    std::shared_ptr<MLDictionaryFeatureProvider> result;
    bool cancelled = false;
    bool failed = false;
    std::string failure;
    try {
        result = predict_(input);
    } catch (const quill::CancellationError&) {
        cancelled = true;
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "unknown error";
    }
    if (co_await taskCancelled()) cancelled = true;
    if (cancelled) throw quill::CancellationError();
    if (failed) throw LocalVqeError::modelProcessingFailed(failure);
    if (!result) throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    for (const auto& name : stateNames_) {
        auto array = result->multiArray("out_" + name);
        if (!array) throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
        states_[name] = std::move(array);
    }
    auto enhanced = result->multiArray("enhanced");
    if (!enhanced) throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    co_return enhancedSamples(*enhanced, samplesPerCall_);
}

} // namespace brooksound
