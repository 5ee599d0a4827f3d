#include "Brooksound/ASR/EncoderDecoder/RecognizerUtilities.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound::RecognizerUtilities {
namespace fs = std::filesystem;
using quill::ml::MLMultiArrayDataType;

namespace {

constexpr const char* kWordMark = "\xE2\x96\x81"; // U+2581

std::string readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot read file", file, std::make_error_code(std::errc::no_such_file_or_directory));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw fs::filesystem_error("cannot read file", file, std::make_error_code(std::errc::io_error));
    return out.str();
}

} // namespace

fs::path defaultModelsDirectory() {
    fs::path support = quill::applicationSupportDirectory();
    if (support.empty()) return fs::temp_directory_path() / "Brooksound" / "Models";
    return support / "Brooksound" / "Models";
}

TokenVocabulary loadVocabularyFile(const fs::path& directory) {
    const std::string content = readWholeFile(directory / "vocab.json");
    const auto fail = [] { return ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)"); };
    nlohmann::json json = nlohmann::json::parse(content, nullptr, false);
    if (json.is_discarded()) throw fail();
    TokenVocabulary vocabulary;
    if (json.is_array()) {
        for (size_t i = 0; i < json.size(); ++i) {
            if (!json[i].is_string()) throw fail();
            vocabulary[int64_t(i)] = json[i].get<std::string>();
        }
        return vocabulary;
    }
    if (!json.is_object()) throw fail();
    for (const auto& [key, value] : json.items())
        if (!value.is_string()) throw fail();
    for (const auto& [key, value] : json.items())
        if (auto id = VocabularyText::decimalInteger(key)) vocabulary[*id] = value.get<std::string>();
    return vocabulary;
}

std::vector<int64_t> argmaxPerFrame(const quill::ml::MLMultiArray& logits, int64_t n) {
    if (n <= 0) return {};
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < n || shape[2] < 1)
        throw ASRError::processingFailed("logits of shape " + quill::ml::shapeToString(shape) + " hold fewer than " +
                                         std::to_string(n) + " frames");
    const int64_t V = shape[2];
    int64_t rowStride = logits.strides()[1];
    const int64_t vocabStride = logits.strides()[2];
    std::vector<float> converted;
    const float* base = nullptr;
    if (logits.dataType() == MLMultiArrayDataType::float32 && vocabStride == 1) {
        base = logits.data<float>();
    } else if (logits.dataType() == MLMultiArrayDataType::float16 && vocabStride == 1) {
        // One pass over the rows that are read, widened into a temporary buffer.
        converted.resize(size_t((n - 1) * rowStride + V));
        const uint16_t* half = logits.data<uint16_t>();
        for (size_t i = 0; i < converted.size(); ++i) converted[i] = quill::ml::halfToFloat(half[i]);
        base = converted.data();
    } else {
        // Other layouts and element types go through the array's own addressing.
        converted.resize(size_t(n * V));
        for (int64_t f = 0; f < n; ++f)
            for (int64_t v = 0; v < V; ++v) converted[size_t(f * V + v)] = float(logits.value({0, f, v}));
        base = converted.data();
        rowStride = V;
    }
    std::vector<int64_t> ids(static_cast<size_t>(n));
    for (int64_t f = 0; f < n; ++f) {
        const float* row = base + f * rowStride;
        // max_element keeps the first of equal maxima.
        ids[size_t(f)] = std::max_element(row, row + V) - row;
    }
    return ids;
}

std::vector<std::pair<int64_t, int64_t>> windowPlan(int64_t n, int64_t window, int64_t step) {
    if (n <= window) return {{0, std::max<int64_t>(n, 0)}};
    std::vector<std::pair<int64_t, int64_t>> plan;
    for (int64_t start = 0;; start += step) {
        plan.emplace_back(start, std::min(n, start + window));
        if (start + window >= n) break;
    }
    return plan;
}

std::string replaceWordMarks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, kWordMark) == 0) {
            out += ' ';
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string trimHorizontalWhitespace(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string ctcTokensToText(const std::vector<int64_t>& tokenIds, const TokenVocabulary& vocabulary) {
    std::string joined;
    for (int64_t id : tokenIds)
        if (auto it = vocabulary.find(id); it != vocabulary.end()) joined += it->second;
    return trimHorizontalWhitespace(replaceWordMarks(joined));
}

std::vector<int64_t> mergeOverlappingTokens(const std::vector<int64_t>& previous, const std::vector<int64_t>& next,
                                            int64_t maxOverlap, int64_t minOverlap) {
    if (previous.empty()) return next;
    if (next.empty()) return previous;
    const size_t limit = size_t(std::max<int64_t>(maxOverlap, 0));
    const size_t tailLength = std::min(limit, previous.size());
    const size_t headLength = std::min(limit, next.size());
    const int64_t* tail = previous.data() + (previous.size() - tailLength);
    const int64_t* head = next.data();

    std::vector<size_t> row(headLength + 1, 0), prior(headLength + 1, 0);
    size_t best = 0, bestEnd = 0;
    for (size_t i = 0; i < tailLength; ++i) {
        std::swap(row, prior);
        row[0] = 0;
        for (size_t j = 0; j < headLength; ++j) {
            row[j + 1] = tail[i] == head[j] ? prior[j] + 1 : 0;
            if (row[j + 1] > best) {
                best = row[j + 1];
                bestEnd = j + 1;
            }
        }
    }
    std::vector<int64_t> joined = previous;
    if (int64_t(best) < minOverlap) {
        joined.insert(joined.end(), next.begin(), next.end());
    } else {
        joined.insert(joined.end(), next.begin() + std::ptrdiff_t(bestEnd), next.end());
    }
    return joined;
}

} // namespace brooksound::RecognizerUtilities
