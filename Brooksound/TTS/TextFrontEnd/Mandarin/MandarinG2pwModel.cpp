#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinG2pwModel.hpp"

#include <limits>

#include "Platform/MLRuntime/MLFeature.hpp"

namespace brooksound {

using namespace quill::ml;

MandarinG2pwModel::MandarinG2pwModel(MLModelPtr model, MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                                     int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

asio::awaitable<std::map<int, std::string>> MandarinG2pwModel::predict(std::vector<std::string> characters,
                                                                      std::vector<int> positions) {
    auto work = [this, &characters, &positions] { return predictOnActor(characters, positions); };
    co_return co_await isolated(work);
}

std::map<int, std::string> MandarinG2pwModel::predictOnActor(const std::vector<std::string>& characters,
                                                            const std::vector<int>& positions) {
    std::map<int, std::string> result;
    if (positions.empty()) return result;
    const MandarinBertTokenizer::Encoded encoded = tokenizer_.encode(characters, maxLength_);
    for (int p : positions) {
        if (p < 0 || size_t(p) >= characters.size() || size_t(p) >= encoded.tokenPositionForChar.size()) continue;
        const std::vector<int>* candidates = catalog_.candidates(characters[size_t(p)]);
        if (!candidates || candidates->empty()) continue;
        const std::vector<float> scores = runModel(encoded, encoded.tokenPositionForChar[size_t(p)]);
        int best = candidates->front();
        float bestScore = -std::numeric_limits<float>::infinity();
        for (int c : *candidates) {
            if (c < 0 || size_t(c) >= scores.size()) continue;
            if (scores[size_t(c)] > bestScore) {
                best = c;
                bestScore = scores[size_t(c)];
            }
        }
        if (auto label = catalog_.label(best)) result[p] = *label;
    }
    return result;
}

std::vector<float> MandarinG2pwModel::runModel(const MandarinBertTokenizer::Encoded& encoded, int position) {
    const std::vector<std::int64_t> shape{1, std::int64_t(encoded.inputIds.size())};
    MLDictionaryFeatureProvider input;
    input.set("input_ids", makeInt32Array(encoded.inputIds, shape));
    input.set("attention_mask", makeInt32Array(encoded.attentionMask, shape));
    input.set("token_type_ids", makeInt32Array(encoded.tokenTypeIds, shape));
    input.set("target_position", makeInt32Array({std::int32_t(position)}, {1}));
    auto output = model_->prediction(input, MLPredictionOptions{});
    MLMultiArrayPtr logits = output ? output->multiArray("logits") : nullptr;
    if (!logits) throw InferenceError::missingOutput("logits");
    return floatValues(*logits);
}

MLMultiArrayPtr MandarinG2pwModel::makeInt32Array(const std::vector<std::int32_t>& values,
                                                  const std::vector<std::int64_t>& shape) {
    std::int64_t product = 1;
    for (std::int64_t d : shape) product *= d;
    if (product != std::int64_t(values.size())) {
        std::string written = "[";
        for (size_t i = 0; i < shape.size(); ++i) written += (i ? ", " : "") + std::to_string(shape[i]);
        written += "]";
        throw InferenceError::shapeMismatch("expected " + std::to_string(product) + " elements for shape " + written +
                                            ", got " + std::to_string(values.size()));
    }
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    if (!values.empty()) array->writeInt32(values.data());
    return array;
}

std::vector<float> MandarinG2pwModel::floatValues(const MLMultiArray& array) {
    if (array.dataType() == MLMultiArrayDataType::float32 || array.dataType() == MLMultiArrayDataType::float16)
        return array.toFloats();
    std::vector<float> out(size_t(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) out[size_t(i)] = float(array.value(i));
    return out;
}

} // namespace brooksound
