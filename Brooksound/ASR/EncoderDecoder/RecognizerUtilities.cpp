#include "Brooksound/ASR/EncoderDecoder/RecognizerUtilities.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Platform/MLRuntime/MLError.hpp"

namespace brooksound::RecognizerUtilities {
namespace fs = std::filesystem;
using quill::ml::MLMultiArrayDataType;

namespace {

constexpr const char* kWordMark = "\xE2\x96\x81"; // U+2581

} // namespace

fs::path defaultModelsDirectory() {
    fs::path support = quill::applicationSupportDirectory();
    if (support.empty()) return fs::temp_directory_path() / "Brooksound" / "Models";
    return support / "Brooksound" / "Models";
}

std::optional<TokenVocabulary> parseVocabulary(const std::string& text) {
    // Order-keeping objects: where two keys name one id, the one later in the file wins.
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    TokenVocabulary vocabulary;
    if (json.is_array()) {
        int64_t id = 0;
        for (const auto& piece : json) {
            if (!piece.is_string()) return std::nullopt;
            vocabulary[id++] = piece.get<std::string>();
        }
        return vocabulary;
    }
    if (!json.is_object()) return std::nullopt;
    for (const auto& [key, piece] : json.items())
        if (!piece.is_string()) return std::nullopt;
    for (const auto& [key, piece] : json.items())
        if (const auto id = VocabularyText::decimalInteger(key)) vocabulary[*id] = piece.get<std::string>();
    return vocabulary;
}

TokenVocabulary loadVocabularyFile(const fs::path& directory) {
    const fs::path path = directory / "vocab.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ASRError::fileAccessFailed(path, std::string("cannot open vocab.json: ") + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    auto vocabulary = parseVocabulary(text.str());
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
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

quill::ml::MLModelPtr loadCompiledModel(const std::string& family, const std::string& name, const fs::path& directory,
                                        const quill::ml::MLModelConfiguration& configuration) {
    const fs::path compiled = directory / (name + ".mlmodelc");
    std::error_code ec;
    if (fs::exists(compiled, ec)) {
        try {
            return ModelHub::modelLoadFunction()(compiled, configuration);
        } catch (const quill::ml::MLModelError& e) {
            throw ASRError::processingFailed(family + " model " + compiled.string() + " failed to load: " + e.what());
        }
    }
    // Packages need the platform's model compiler, which does not exist here.
    if (fs::exists(directory / (name + ".mlpackage"), ec))
        throw ASRError::processingFailed(family + " compiled model not found: " + compiled.string() + " (only " + name +
                                         ".mlpackage is present, and packages are not compiled here)");
    throw ASRError::processingFailed(family + " model not found: " + name);
}

quill::ml::MLMultiArrayPtr scaledWaveform(const std::vector<float>& samples, float scale) {
    auto waveform = quill::ml::MLMultiArray::make({1, int64_t(samples.size())}, MLMultiArrayDataType::float32);
    float* dst = waveform->data<float>();
    for (size_t i = 0; i < samples.size(); ++i) dst[i] = samples[i] * scale;
    return waveform;
}

quill::ml::MLMultiArrayPtr paddedFeatures(const quill::ml::MLMultiArray& features, int64_t frames, int64_t bucket,
                                          int64_t width) {
    auto speech = quill::ml::MLMultiArray::make({1, bucket, width}, MLMultiArrayDataType::float32);
    const int64_t count = frames * width;
    float* dst = speech->data<float>();
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
        std::memcpy(dst, features.data<float>(), size_t(count) * sizeof(float));
    } else {
        for (int64_t i = 0; i < count; ++i) dst[i] = float(features.value(i));
    }
    return speech;
}

quill::ml::MLMultiArrayPtr requiredOutput(const quill::ml::MLFeatureProvider& outputs, const std::string& name,
                                          const std::string& family, const std::string& model) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue())
        throw ASRError::processingFailed(family + " " + model + " produced no `" + name + "`");
    return value->multiArrayValue();
}

quill::ml::MLMultiArrayPtr int32Scalar(int64_t value, std::vector<int64_t> shape) {
    auto array = quill::ml::MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    array->data<int32_t>()[0] = int32_t(value);
    return array;
}

asio::awaitable<void> downloadBundle(const AppLogger& log, BundleDownload bundle, bool force, bool complete,
                                     ProgressHandler progress, std::optional<HubSession> session) {
    if (force) {
        std::error_code ignored;
        fs::remove_all(bundle.folder, ignored);
    } else if (complete) {
        log.info(bundle.family + " models already present at: " + bundle.folder.string());
        co_return;
    }
    const std::string shown = bundle.variantInMessage && bundle.variant ? " (" + *bundle.variant + ")" : "";
    log.info("Downloading " + bundle.family + " models" + shown + " from HuggingFace...");
    std::function<void(const HubSession&)> work = [repo = bundle.repo, root = bundle.root, variant = bundle.variant,
                                                   progress](const HubSession& s) {
        ModelHub::downloadRepo(repo, root, variant, {}, DownloadConfig{1800, 1048576, 120, 4}, progress, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    co_await offloadBlocking(std::move(work), std::move(hub));
    log.info("Successfully downloaded " + bundle.family + " models");
}

} // namespace brooksound::RecognizerUtilities
