#include "Brooksound/TTS/PocketTTS/PocketTtsStateEngine.hpp"

#include <algorithm>
#include <cstring>

#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(const std::string& name,
                                                                                       int64_t expected, int64_t actual) {
    return {Kind::stateBufferMismatch, name, expected, actual,
            "PocketTTS state buffer '" + name + "' holds " + std::to_string(actual) + " elements, expected " +
                std::to_string(expected)};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(const std::string& name) {
    return {Kind::unsupportedStateLayout, name, 0, 0, "PocketTTS state buffer '" + name + "' is not Float16"};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(const std::string& name) {
    return {Kind::missingOutput, name, 0, 0, "PocketTTS state model output missing: " + name};
}

PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int64_t layers)
    : models_(std::move(models)), state_(models_.generate->makeState()), layers_(layers) {}

namespace {

bool hasRowMajorStrides(const MLMultiArray& a) {
    return a.strides() == quill::ml::contiguousStrides(a.shape());
}

void validate(const MLMultiArray& buffer, const std::string& name, size_t count) {
    if (buffer.dataType() != MLMultiArrayDataType::float16) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    if (buffer.count() != int64_t(count)) {
        throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, int64_t(count), buffer.count());
    }
}

// Calls f(source index, element offset) in row-major order over a 4-dimensional layout.
template <typename F>
void walk4(const MLMultiArray& a, const std::string& name, F&& f) {
    if (a.rank() != 4) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    const auto& s = a.shape();
    const auto& st = a.strides();
    size_t k = 0;
    for (int64_t i = 0; i < s[0]; ++i)
        for (int64_t j = 0; j < s[1]; ++j)
            for (int64_t l = 0; l < s[2]; ++l)
                for (int64_t m = 0; m < s[3]; ++m) f(k++, i * st[0] + j * st[1] + l * st[2] + m * st[3]);
}

std::string kName(int64_t i) { return "k_cache" + std::to_string(i); }
std::string vName(int64_t i) { return "v_cache" + std::to_string(i); }

}  // namespace

void PocketTtsStateEngine::writeStateBuffer(MLMultiArray& buffer, const std::string& name, const std::vector<uint16_t>& source) {
    validate(buffer, name, source.size());
    auto* dst = buffer.data<uint16_t>();
    if (hasRowMajorStrides(buffer)) {
        std::memcpy(dst, source.data(), source.size() * 2);
        return;
    }
    walk4(buffer, name, [&](size_t k, int64_t offset) { dst[offset] = source[k]; });
}

std::vector<uint16_t> PocketTtsStateEngine::readStateBuffer(const MLMultiArray& buffer, const std::string& name) {
    if (buffer.dataType() != MLMultiArrayDataType::float16) throw StateError::unsupportedStateLayout(name);
    std::vector<uint16_t> out(size_t(buffer.count()), 0);
    const auto* src = buffer.data<uint16_t>();
    if (hasRowMajorStrides(buffer)) {
        std::memcpy(out.data(), src, out.size() * 2);
        return out;
    }
    walk4(buffer, name, [&](size_t k, int64_t offset) { out[k] = src[offset]; });
    return out;
}

void PocketTtsStateEngine::writeNamed(const std::string& name, const std::vector<uint16_t>& source) {
    state_->withMultiArray(name, [&](MLMultiArray& buffer) { writeStateBuffer(buffer, name, source); });
}

void PocketTtsStateEngine::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    static const std::vector<uint16_t> zeros(size_t(kBufferElements), 0);
    for (int64_t i = 0; i < layers_; ++i) {
        writeNamed(kName(i), zeros);
        writeNamed(vName(i), zeros);
    }
    position_ = 0;
}

void PocketTtsStateEngine::restore(const std::vector<std::vector<uint16_t>>& kBuffers,
                                   const std::vector<std::vector<uint16_t>>& vBuffers, float position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (int64_t(kBuffers.size()) < layers_ || int64_t(vBuffers.size()) < layers_) {
        throw PocketTTSError::processingFailed("voice snapshot holds " + std::to_string(std::min(kBuffers.size(), vBuffers.size())) +
                                               " layers, the state model " + std::to_string(layers_));
    }
    for (int64_t i = 0; i < layers_; ++i) {
        writeNamed(kName(i), kBuffers[size_t(i)]);
        writeNamed(vName(i), vBuffers[size_t(i)]);
    }
    position_ = position;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    Fp16Snapshot snap;
    for (int64_t i = 0; i < layers_; ++i) {
        for (const auto& [name, list] : {std::pair{kName(i), &snap.kBuffers}, std::pair{vName(i), &snap.vBuffers}}) {
            state_->withMultiArray(name, [&](MLMultiArray& buffer) { list->push_back(readStateBuffer(buffer, name)); });
        }
    }
    snap.position = position_;
    return snap;
}

float PocketTtsStateEngine::position() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return position_;
}

void PocketTtsStateEngine::prefill(const std::vector<float>& conditioning, int64_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count < 1) return;
    PocketTtsSynthesizer::ensureKVCapacity(PocketTtsSynthesizer::checkedPosition(position_), count);
    const int64_t chunkSize = PocketTtsConstants::condPrefillChunkSize, width = PocketTtsConstants::embeddingDim;
    for (int64_t done = 0; done < count;) {
        int64_t chunk = std::min(count - done, chunkSize);
        auto input = PocketTtsSynthesizer::zeroedFloatArray({1, chunkSize, width});
        size_t from = size_t(done * width);
        size_t take = from < conditioning.size() ? std::min(size_t(chunk * width), conditioning.size() - from) : 0;
        if (take) std::memcpy(input->data<float>(), conditioning.data() + from, take * sizeof(float));
        MLDictionaryFeatureProvider inputs;
        inputs.set("conditioning", input);
        inputs.set("valid_len", MLMultiArray::fromFloats({float(chunk)}, {1}));
        inputs.set("position", MLMultiArray::fromFloats({position_}, {1}));
        auto out = models_.prefill->prediction(inputs, *state_);
        if (auto next = out->multiArray("new_position")) position_ = float(next->value(0));
        else position_ += float(chunk);
        done += chunk;
    }
}

std::pair<std::vector<float>, float> PocketTtsStateEngine::generateStep(const std::vector<float>& sequence,
                                                                       const std::vector<float>& latentInit) {
    std::lock_guard<std::mutex> lock(mutex_);
    PocketTtsSynthesizer::ensureKVCapacity(PocketTtsSynthesizer::checkedPosition(position_), 1);
    const size_t dim = PocketTtsConstants::latentDim;
    auto seq = PocketTtsSynthesizer::zeroedFloatArray({1, 1, int64_t(dim)});
    std::memcpy(seq->data<float>(), sequence.data(), std::min(dim, sequence.size()) * sizeof(float));
    auto init = PocketTtsSynthesizer::zeroedFloatArray({1, int64_t(dim)});
    std::memcpy(init->data<float>(), latentInit.data(), std::min(dim, latentInit.size()) * sizeof(float));
    MLDictionaryFeatureProvider inputs;
    inputs.set("sequence", seq);
    inputs.set("latent_init", init);
    inputs.set("position", MLMultiArray::fromFloats({position_}, {1}));
    auto out = models_.generate->prediction(inputs, *state_);
    auto latent = out->multiArray("latent_final");
    if (!latent) throw StateError::missingOutput("latent_final");
    auto eos = out->multiArray("is_eos");
    if (!eos) throw StateError::missingOutput("is_eos");
    position_ += 1;
    return {PocketTtsSynthesizer::multiArrayFloats(*latent, int64_t(dim)), float(eos->value(0))};
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::makeFp16Snapshot(
    const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers, int64_t seqLen, int64_t layerCount) {
    auto fail = [](const std::string& m) { return PocketTTSError::processingFailed(m); };
    if (int64_t(layers.size()) != layerCount) {
        throw fail("voice snapshot layer count " + std::to_string(layers.size()) + " != model layer count " +
                   std::to_string(layerCount));
    }
    if (seqLen > 512) throw fail("voice snapshot seqLen " + std::to_string(seqLen) + " exceeds capacity 512");
    Fp16Snapshot snap;
    const int64_t half = std::max<int64_t>(seqLen, 0) * 1024;
    for (size_t i = 0; i < layers.size(); ++i) {
        const auto& cache = layers[i].cache;
        if (seqLen < 0 || int64_t(cache.size()) != seqLen * 2048) {
            throw fail("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(cache.size()) +
                       " floats, expected " + std::to_string(seqLen * 2048));
        }
        std::vector<uint16_t> k(size_t(kBufferElements), 0), v(size_t(kBufferElements), 0);
        for (int64_t j = 0; j < half; ++j) {
            k[size_t(j)] = quill::ml::floatToHalf(cache[size_t(j)]);
            v[size_t(j)] = quill::ml::floatToHalf(cache[size_t(half + j)]);
        }
        snap.kBuffers.push_back(std::move(k));
        snap.vBuffers.push_back(std::move(v));
    }
    snap.position = layers.empty() ? 0.0f : float(layers[0].offset);
    return snap;
}

}  // namespace brooksound
