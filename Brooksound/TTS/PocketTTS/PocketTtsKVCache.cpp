// The flow-LM key/value cache passed between predictions, and the prefill of voice and text into it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"

namespace brooksound::PocketTtsSynthesizer {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {
constexpr int64_t kCapacity = PocketTtsConstants::kvCacheCapacity;
constexpr int64_t kWidth = PocketTtsConstants::embeddingDim;

[[noreturn]] void fail(const std::string& message) { throw PocketTTSError::processingFailed(message); }

const std::vector<int64_t> kCombinedShape{2, 1, kCapacity, 16, 64};
const std::vector<int64_t> kSplitShape{1, kCapacity, 16, 64};

MLMultiArrayPtr positionArray(float value) { return MLMultiArray::fromFloats({value}, {1}); }
}  // namespace

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

MLMultiArrayPtr zeroedFloatArray(std::vector<int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

MLMultiArrayPtr floatRowArray(const std::vector<float>& values, size_t offset, int64_t n) {
    if (offset + size_t(n) > values.size()) {
        fail("embedding holds " + std::to_string(values.size()) + " floats, needed " + std::to_string(offset + size_t(n)));
    }
    auto a = zeroedFloatArray({1, 1, n});
    std::memcpy(a->data<float>(), values.data() + offset, size_t(n) * sizeof(float));
    return a;
}

void ensureKVCapacity(int64_t position, int64_t additional) {
    if (position < 0 || position > kCapacity || additional < 0 || position + additional > kCapacity) {
        fail("PocketTTS KV cache capacity exceeded: position " + std::to_string(position) + ", requested " +
             std::to_string(additional) + " additional position(s), capacity 512");
    }
}

int64_t checkedPosition(double value) {
    if (!std::isfinite(value) || value < 0 || value >= double(kCapacity) + 1) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", value);
        fail(std::string("PocketTTS KV cache capacity exceeded: position ") + text +
             ", requested 0 additional position(s), capacity 512");
    }
    return int64_t(value);
}

KVCacheState emptyKVCacheState(int64_t layerCount, bool split) {
    KVCacheState s;
    if (split) s.vCaches.emplace();
    for (int64_t i = 0; i < layerCount; ++i) {
        s.caches.push_back(zeroedFloatArray(split ? kSplitShape : kCombinedShape));
        if (split) s.vCaches->push_back(zeroedFloatArray(kSplitShape));
        s.positions.push_back(positionArray(0));
    }
    return s;
}

KVCacheState kvCacheStateFromSnapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                      int64_t seqLen, int64_t layerCount, bool split) {
    if (int64_t(layers.size()) != layerCount) {
        fail("voice snapshot layer count " + std::to_string(layers.size()) + " != model layer count " +
             std::to_string(layerCount));
    }
    if (seqLen > kCapacity) fail("voice snapshot seqLen " + std::to_string(seqLen) + " exceeds model capacity 512");
    // A negative length has no positions to copy; treat it like a malformed layer size.
    int64_t half = std::max<int64_t>(seqLen, 0) * kWidth;
    KVCacheState s;
    if (split) s.vCaches.emplace();
    for (size_t i = 0; i < layers.size(); ++i) {
        const auto& layer = layers[i];
        if (seqLen < 0 || int64_t(layer.cache.size()) != seqLen * 2 * kWidth) {
            fail("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(layer.cache.size()) +
                 " floats, expected " + std::to_string(seqLen * 2 * kWidth));
        }
        if (split) {
            auto k = zeroedFloatArray(kSplitShape), v = zeroedFloatArray(kSplitShape);
            std::memcpy(k->data<float>(), layer.cache.data(), size_t(half) * 4);
            std::memcpy(v->data<float>(), layer.cache.data() + half, size_t(half) * 4);
            s.caches.push_back(k);
            s.vCaches->push_back(v);
        } else {
            auto c = zeroedFloatArray(kCombinedShape);
            std::memcpy(c->data<float>(), layer.cache.data(), size_t(half) * 4);
            std::memcpy(c->data<float>() + kCapacity * kWidth, layer.cache.data() + half, size_t(half) * 4);
            s.caches.push_back(c);
        }
        s.positions.push_back(positionArray(float(layer.offset)));
    }
    return s;
}

namespace {
MLMultiArrayPtr copyArray(const MLMultiArrayPtr& a) { return a ? a->copy() : nullptr; }
}  // namespace

KVCacheState copyKVCacheState(const KVCacheState& state) {
    KVCacheState out;
    for (const auto& c : state.caches) out.caches.push_back(copyArray(c));
    if (state.vCaches) {
        out.vCaches.emplace();
        for (const auto& v : *state.vCaches) out.vCaches->push_back(copyArray(v));
    }
    for (const auto& p : state.positions) out.positions.push_back(copyArray(p));
    return out;
}

int64_t currentPosition(const KVCacheState& state) {
    if (state.positions.empty()) fail("PocketTTS KV cache state has no position counters");
    int64_t p = checkedPosition(state.positions[0]->value(0));
    for (size_t i = 1; i < state.positions.size(); ++i) {
        if (checkedPosition(state.positions[i]->value(0)) != p) fail("PocketTTS KV cache layer positions are inconsistent");
    }
    return p;
}

void addCacheInputs(MLDictionaryFeatureProvider& inputs, const KVCacheState& state, int64_t layerCount) {
    for (int64_t i = 0; i < layerCount; ++i) {
        std::string n = std::to_string(i);
        if (state.vCaches) {
            inputs.set("k_cache" + n, state.caches.at(size_t(i)));
            inputs.set("v_cache" + n, state.vCaches->at(size_t(i)));
        } else {
            inputs.set("cache" + n, state.caches.at(size_t(i)));
        }
        inputs.set("position" + n, state.positions.at(size_t(i)));
    }
}

void updateKVCache(const quill::ml::MLFeatureProvider& outputs, KVCacheState& state, const PocketTtsLayerKeys& keys,
                   const std::string& modelName) {
    for (size_t i = 0; i < keys.cacheKeys.size(); ++i) {
        auto cache = outputs.multiArray(keys.cacheKeys[i]);
        if (!cache) fail("Missing " + modelName + " cache output: " + keys.cacheKeys[i]);
        auto position = outputs.multiArray(keys.positionKeys.at(i));
        if (!position) fail("Missing " + modelName + " position output: " + keys.positionKeys[i]);
        if (i < state.caches.size()) state.caches[i] = cache;
        if (i < state.positions.size()) state.positions[i] = position;
        if (keys.vCacheKeys) {
            auto v = outputs.multiArray(keys.vCacheKeys->at(i));
            if (!v) fail("Missing " + modelName + " v-cache output: " + keys.vCacheKeys->at(i));
            if (state.vCaches && i < state.vCaches->size()) (*state.vCaches)[i] = v;
        }
    }
}

void conditioningStep(const std::vector<float>& embedding, size_t offset, KVCacheState& state, const MLModel& model,
                      const PocketTtsLayerKeys& keys) {
    ensureKVCapacity(currentPosition(state), 1);
    MLDictionaryFeatureProvider inputs;
    inputs.set("conditioning", floatRowArray(embedding, offset, kWidth));
    addCacheInputs(inputs, state, int64_t(keys.cacheKeys.size()));
    auto out = model.prediction(inputs);
    updateKVCache(*out, state, keys, "cond_step");
}

void batchPrefill(const std::vector<float>& embeddings, int64_t count, KVCacheState& state, const MLModel& model,
                  const PocketTtsLayerKeys& keys) {
    if (count < 1) return;
    ensureKVCapacity(currentPosition(state), count);
    const int64_t chunk = PocketTtsConstants::condPrefillChunkSize;
    for (int64_t done = 0; done < count;) {
        int64_t n = std::min(count - done, chunk);
        auto conditioning = zeroedFloatArray({1, chunk, kWidth});
        size_t from = size_t(done * kWidth);
        size_t take = from < embeddings.size() ? std::min(size_t(n * kWidth), embeddings.size() - from) : 0;
        if (take) std::memcpy(conditioning->data<float>(), embeddings.data() + from, take * sizeof(float));
        MLDictionaryFeatureProvider inputs;
        inputs.set("conditioning", conditioning);
        inputs.set("valid_len", positionArray(float(n)));
        addCacheInputs(inputs, state, int64_t(keys.cacheKeys.size()));
        auto out = model.prediction(inputs);
        updateKVCache(*out, state, keys, "cond_prefill");
        done += n;
    }
}

KVCacheState prefillKVCache(const std::vector<float>& audioPrompt, int64_t promptLength,
                            const std::optional<PocketTtsVoiceCacheSnapshot>& cacheSnapshot,
                            const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel& condModel,
                            const PocketTtsLayerKeys& condLayerKeys, const MLModel* condPrefillModel,
                            const std::optional<PocketTtsLayerKeys>& condPrefillLayerKeys, bool useCondPrefill) {
    const int64_t layerCount = int64_t(condLayerKeys.cacheKeys.size());
    const bool split = condLayerKeys.vCacheKeys.has_value();
    const bool batch = useCondPrefill && condPrefillLayerKeys && condPrefillModel;
    KVCacheState state;
    if (cacheSnapshot) {
        state = kvCacheStateFromSnapshot(cacheSnapshot->layers, cacheSnapshot->cacheSeqLen, layerCount, split);
    } else {
        state = emptyKVCacheState(layerCount, split);
        if (promptLength >= 1) {
            if (!bosBeforeVoice) {
                fail("PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
                     "to get constants_bin/bos_before_voice.bin (added in the Brooksound #592 fix).");
            }
            if (bosBeforeVoice->size() != size_t(kWidth)) {
                fail("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) + " floats, expected 1024");
            }
            // The prompt must really hold its frames: reading past it would feed garbage or crash.
            if (int64_t(audioPrompt.size()) < promptLength * kWidth) {
                fail("voice prompt holds " + std::to_string(audioPrompt.size()) + " floats, expected " +
                     std::to_string(promptLength * kWidth) + " for " + std::to_string(promptLength) + " frames");
            }
            if (batch) {
                std::vector<float> sequence(*bosBeforeVoice);
                sequence.insert(sequence.end(), audioPrompt.begin(), audioPrompt.begin() + promptLength * kWidth);
                batchPrefill(sequence, promptLength + 1, state, *condPrefillModel, *condPrefillLayerKeys);
            } else {
                conditioningStep(*bosBeforeVoice, 0, state, condModel, condLayerKeys);
                for (int64_t j = 0; j < promptLength; ++j) conditioningStep(audioPrompt, size_t(j * kWidth), state, condModel, condLayerKeys);
            }
        }
    }
    if (!textEmbeddings.empty()) {
        if (batch) {
            std::vector<float> all;
            all.reserve(textEmbeddings.size() * size_t(kWidth));
            for (const auto& e : textEmbeddings) all.insert(all.end(), e.begin(), e.end());
            batchPrefill(all, int64_t(textEmbeddings.size()), state, *condPrefillModel, *condPrefillLayerKeys);
        } else {
            for (const auto& e : textEmbeddings) conditioningStep(e, 0, state, condModel, condLayerKeys);
        }
    }
    double first = state.positions.empty() ? 0 : state.positions[0]->value(0);
    int64_t p = std::isfinite(first) && std::fabs(first) < 1e15 ? int64_t(first) : 0;
    logger().info("KV cache prefilled to position " + std::to_string(p));
    return state;
}

}  // namespace brooksound::PocketTtsSynthesizer
