#include "Brooksound/ASR/OptionScorer/ZelS1FormsManager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"

namespace brooksound {

namespace fs = std::filesystem;
using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

// ---- Errors

ZelS1FormsError ZelS1FormsError::invalidOptionCount(int64_t count) {
    return {Kind::invalidOptionCount, count, {},
            "ZEL-S1-FORMS requires 2\xE2\x80\x93" "32 options; received " + std::to_string(count) + "."};
}
ZelS1FormsError ZelS1FormsError::emptyOption(int64_t index) {
    return {Kind::emptyOption, index, {}, "ZEL-S1-FORMS option " + std::to_string(index) + " is empty."};
}
ZelS1FormsError ZelS1FormsError::invalidModel(std::string reason) {
    std::string description = "Invalid ZEL-S1-FORMS model: " + reason;
    return {Kind::invalidModel, 0, std::move(reason), std::move(description)};
}
ZelS1FormsError ZelS1FormsError::invalidOutput(std::string reason) {
    std::string description = "Invalid ZEL-S1-FORMS output: " + reason;
    return {Kind::invalidOutput, 0, std::move(reason), std::move(description)};
}
ZelS1FormsError ZelS1FormsError::emptyContext() {
    return {Kind::emptyContext, 0, {}, "ZEL-S1-FORMS requires a nonempty context."};
}

// ---- Package preparation

namespace {

fs::path resolved(const fs::path& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) throw fs::filesystem_error("cannot resolve", path, std::error_code(errno, std::generic_category()));
    fs::path out(real);
    std::free(real);
    return out;
}

bool isSymbolicLink(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        throw fs::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
    return S_ISLNK(st.st_mode);
}

} // namespace

ZelS1FormsPackage ZelS1FormsPackage::prepare(const fs::path& url) {
    const fs::path root = resolved(url);
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!isSymbolicLink(it->path())) continue;
        // A private folder for the copy, inside this process's own temporary folder.
        std::string pattern = (quill::processTemporaryDirectory() / "zel-s1-forms-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw fs::filesystem_error("cannot make a temporary folder", pattern, std::error_code(errno, std::generic_category()));
        const fs::path temp(pattern);
        const fs::path destination = temp / url.filename();
        try {
            materialize(root, destination, {}, root);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(temp, ignored);
            throw;
        }
        return {destination, temp};
    }
    return {root, std::nullopt};
}

void ZelS1FormsPackage::materialize(const fs::path& source, const fs::path& destination, const std::set<std::string>& visited,
                                    const fs::path& root) {
    const fs::path r = resolved(source);
    // Whatever a link inside the package points to must itself be inside the package.
    if (r != root && !quill::isInsideDirectory(r, root))
        throw ZelS1FormsError::invalidModel("Package contains a symbolic link outside the package");
    if (fs::is_directory(r)) {
        if (visited.count(r.string())) throw ZelS1FormsError::invalidModel("Package contains a symbolic-link cycle");
        std::set<std::string> below = visited;
        below.insert(r.string());
        fs::create_directory(destination);
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(r)) entries.push_back(entry.path());
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) materialize(entry, destination / entry.filename(), below, root);
    } else {
        fs::copy_file(r, destination);
    }
}

void ZelS1FormsPackage::cleanup() const {
    if (!temporaryDirectory) return;
    std::error_code ignored;
    fs::remove_all(*temporaryDirectory, ignored);
}

// ---- Manager

ZelS1FormsManager::ZelS1FormsManager(quill::ml::MLModelPtr model) : model_(std::move(model)) {
    validateModelDescription(model_->modelDescription());
}

void ZelS1FormsManager::validateModelDescription(const quill::ml::MLModelDescription& description) {
    std::set<std::string> names;
    for (const auto& f : description.inputs) names.insert(f.name);
    if (names != std::set<std::string>{"context_ids", "option_ids", "option_mask"})
        throw ZelS1FormsError::invalidModel("Unexpected input names");
    const auto check = [](const std::vector<quill::ml::MLFeatureDescription>& features, const std::string& name,
                          MLMultiArrayDataType type, const std::vector<int64_t>& shape) {
        const auto it = std::find_if(features.begin(), features.end(), [&](const auto& f) { return f.name == name; });
        if (it == features.end() || !it->multiArrayConstraint || it->multiArrayConstraint->dataType != type ||
            it->multiArrayConstraint->shape != shape)
            throw ZelS1FormsError::invalidModel("Unexpected shape or type for " + name);
    };
    check(description.inputs, "context_ids", MLMultiArrayDataType::int32, {1, maxContextBytes});
    check(description.inputs, "option_ids", MLMultiArrayDataType::int32, {1, maxOptions, maxOptionBytes});
    check(description.inputs, "option_mask", MLMultiArrayDataType::int32, {1, maxOptions});
    check(description.outputs, "logits", MLMultiArrayDataType::float32, {1, maxOptions});
    check(description.outputs, "probabilities", MLMultiArrayDataType::float32, {1, maxOptions});
}

ZelS1FormsManager::Inputs ZelS1FormsManager::makeInputs(const std::string& context, const std::vector<std::string>& options) {
    if (context.empty()) throw ZelS1FormsError::emptyContext();
    const int64_t n = int64_t(options.size());
    if (n < 2 || n > maxOptions) throw ZelS1FormsError::invalidOptionCount(n);
    Inputs in;
    in.contextIds.assign(size_t(maxContextBytes), 0);
    in.optionIds.assign(size_t(maxOptions * maxOptionBytes), 0);
    in.optionMask.assign(size_t(maxOptions), 0);
    // Bytes as they are: a cut may end inside a character, which is fed unchanged.
    for (size_t i = 0; i < context.size() && i < size_t(maxContextBytes); ++i)
        in.contextIds[i] = int32_t(static_cast<unsigned char>(context[i])) + 1;
    in.contextWasTruncated = int64_t(context.size()) > maxContextBytes;
    for (int64_t i = 0; i < n; ++i) {
        const std::string& option = options[size_t(i)];
        if (option.empty()) throw ZelS1FormsError::emptyOption(i);
        if (int64_t(option.size()) > maxOptionBytes) in.truncatedOptionIndices.push_back(i);
        for (size_t j = 0; j < option.size() && j < size_t(maxOptionBytes); ++j)
            in.optionIds[size_t(i * maxOptionBytes) + j] = int32_t(static_cast<unsigned char>(option[j])) + 1;
        in.optionMask[size_t(i)] = 1;
    }
    return in;
}

std::vector<float> ZelS1FormsManager::readOutput(const std::string& name, const quill::ml::MLFeatureProvider& prediction) {
    const auto value = prediction.featureValue(name);
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array || array->dataType() != MLMultiArrayDataType::float32 ||
        array->shape() != std::vector<int64_t>{1, maxOptions})
        throw ZelS1FormsError::invalidOutput(name + " must be float32 [1, 32]");
    return array->toFloats();
}

ZelS1FormsManager::Selection ZelS1FormsManager::selectOption(const std::vector<float>& logits,
                                                             const std::vector<float>& probabilities, int64_t n) {
    if (n < 2 || n > maxOptions || logits.size() != size_t(maxOptions) || probabilities.size() != size_t(maxOptions))
        throw ZelS1FormsError::invalidOutput("Unexpected output size");
    for (const auto* list : {&logits, &probabilities})
        for (float v : *list)
            if (!std::isfinite(v)) throw ZelS1FormsError::invalidOutput("Model outputs contain a nonfinite value");
    for (float p : probabilities)
        if (p < 0 || p > 1) throw ZelS1FormsError::invalidOutput("Probabilities must be between zero and one");
    for (int64_t i = n; i < maxOptions; ++i)
        if (probabilities[size_t(i)] != 0) throw ZelS1FormsError::invalidOutput("Padded options received probability mass");
    Selection s;
    s.logits.assign(logits.begin(), logits.begin() + n);
    const float m = *std::max_element(s.logits.begin(), s.logits.end());
    std::vector<double> e;
    double sum = 0;
    for (float v : s.logits) {
        e.push_back(std::exp(double(v) - double(m)));
        sum += e.back();
    }
    for (double v : e) s.probabilities.push_back(float(v / sum));
    for (int64_t i = 1; i < n; ++i)
        if (s.probabilities[size_t(i)] > s.probabilities[size_t(s.selected)]) s.selected = i;
    s.rawProbabilities.assign(probabilities.begin(), probabilities.begin() + n);
    return s;
}

asio::awaitable<ZelS1FormsResult> ZelS1FormsManager::score(std::string context, std::vector<std::string> options) {
    co_await quill::checkCancellation();
    co_return co_await isolated([this, &context, &options] { return scoreNow(context, options); });
}

ZelS1FormsResult ZelS1FormsManager::scoreNow(const std::string& context, const std::vector<std::string>& options) const {
    const Inputs in = makeInputs(context, options);
    const auto array = [](const std::vector<int32_t>& values, std::vector<int64_t> shape) {
        auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
        a->writeInt32(values.data());
        return a;
    };
    const auto prediction = model_->prediction(MLDictionaryFeatureProvider{
        {"context_ids", array(in.contextIds, {1, maxContextBytes})},
        {"option_ids", array(in.optionIds, {1, maxOptions, maxOptionBytes})},
        {"option_mask", array(in.optionMask, {1, maxOptions})}});
    const auto logits = readOutput("logits", *prediction);
    const auto probabilities = readOutput("probabilities", *prediction);
    Selection s = selectOption(logits, probabilities, int64_t(options.size()));
    return {s.selected, options[size_t(s.selected)], std::move(s.probabilities), std::move(s.rawProbabilities),
            std::move(s.logits), in.contextWasTruncated, in.truncatedOptionIndices};
}

asio::awaitable<std::shared_ptr<ZelS1FormsManager>> ZelS1FormsManager::load(std::string url,
                                                                            quill::ml::MLComputeUnits computeUnits) {
    std::string path = url;
    if (path.starts_with("file://")) path.erase(0, 7);
    else if (path.find("://") != std::string::npos) throw ZelS1FormsError::invalidModel("A local file URL is required");
    const fs::path file(path);
    if (file.extension() == ".mlpackage") {
        // Prepared as a compiler would need it, then refused: there is no model compiler here.
        const ZelS1FormsPackage package = ZelS1FormsPackage::prepare(file);
        package.cleanup();
        throw ASRError::processingFailed("ZEL-S1-FORMS compiled model not found: " +
                                         (file.parent_path() / (file.stem().string() + ".mlmodelc")).string() + " (only " +
                                         file.filename().string() + " is present, and packages are not compiled here)");
    }
    if (file.extension() != ".mlmodelc") throw ZelS1FormsError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
    auto model = ModelHub::modelLoadFunction()(file, MLModelConfigurationUtils::defaultConfiguration(computeUnits));
    co_return std::make_shared<ZelS1FormsManager>(std::move(model));
}

asio::awaitable<std::shared_ptr<ZelS1FormsManager>> ZelS1FormsManager::downloadAndLoad(
    std::optional<fs::path> directory, quill::ml::MLComputeUnits computeUnits, ProgressHandler progress,
    std::optional<HubSession> session) {
    const fs::path root = directory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string name = std::string(ModelNames::ZelS1Forms::model) + ".mlmodelc";
    std::function<ModelHub::LoadedModels(const HubSession&)> work = [root, name, computeUnits, progress](const HubSession& s) {
        return ModelHub::loadModelsWithRecovery(Repo::zelS1Forms, {name}, root, computeUnits, std::nullopt,
                                                DownloadConfig{1800, 1048576, 120, 4}, progress, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    const auto models = co_await offloadBlockingResult<ModelHub::LoadedModels>(std::move(work), std::move(hub));
    const auto it = models.find(name);
    if (it == models.end() || !it->second)
        throw ZelS1FormsError::invalidModel("Downloaded model is missing " + name);
    co_return std::make_shared<ZelS1FormsManager>(it->second);
}

} // namespace brooksound
