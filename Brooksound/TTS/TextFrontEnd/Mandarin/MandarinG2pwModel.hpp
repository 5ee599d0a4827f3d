#pragma once
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinBertTokenizer.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinError.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

// The polyphone model: a character-level encoder that scores every catalog label for one target character of
// a sentence; the best of that character's own candidates wins. One request at a time.
namespace brooksound {

class MandarinG2pwModel : public quill::Actor {
public:
    enum class InferenceErrorKind { missingOutput, shapeMismatch };
    class InferenceError : public mandarin::DescribedError<InferenceErrorKind> {
    public:
        static InferenceError missingOutput(const std::string& name) {
            return {Kind::missingOutput, "g2pW model output '" + name + "' is missing"};
        }
        static InferenceError shapeMismatch(const std::string& detail) {
            return {Kind::shapeMismatch, "g2pW shape mismatch: " + detail};
        }

    private:
        using DescribedError::DescribedError;
    };

    MandarinG2pwModel(quill::ml::MLModelPtr model, MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                      int maxLength);

    // The chosen label of each position (an index into the characters) that has catalog candidates and was not
    // cut off by the length limit. A failed model run fails the whole request.
    asio::awaitable<std::map<int, std::string>> predict(std::vector<std::string> characters, std::vector<int> positions);

    static quill::ml::MLMultiArrayPtr makeInt32Array(const std::vector<std::int32_t>& values,
                                                     const std::vector<std::int64_t>& shape);
    // The array's elements in logical order as floats, whatever its element type and strides.
    static std::vector<float> floatValues(const quill::ml::MLMultiArray& array);

    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
    const quill::ml::MLModel& model() const { return *model_; }
    int maxLength() const { return maxLength_; }

private:
    std::map<int, std::string> predictOnActor(const std::vector<std::string>& characters, const std::vector<int>& positions);
    std::vector<float> runModel(const MandarinBertTokenizer::Encoded& encoded, int position);

    quill::ml::MLModelPtr model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    int maxLength_;
};

} // namespace brooksound
