#include "Brooksound/Vocabulary/CtcTokenizer.hpp"

#include "Platform/Files/ApplicationSupport.hpp"

namespace fs = std::filesystem;

namespace brooksound {

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const fs::path& directory) {
    return {Kind::tokenizerNotFound, "tokenizer.json not found at " + directory.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const fs::path& directory) {
    return {Kind::missingFile, "Missing required file '" + name + "' in " + directory.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(const std::string& underlying) {
    return {Kind::initializationFailed, "Failed to initialize HuggingFace tokenizer: " + underlying};
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return {Kind::applicationSupportNotFound, "Application Support directory not found"};
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::loadBlocking(const fs::path& modelDirectory) {
    if (!fs::exists(modelDirectory / "tokenizer.json")) throw Error::tokenizerNotFound(modelDirectory);
    try {
        return std::make_shared<const CtcTokenizer>(BpeTokenizer::load(modelDirectory));
    } catch (const std::exception& e) {
        throw Error::initializationFailed(e.what());
    }
}

asio::awaitable<std::shared_ptr<const CtcTokenizer>> CtcTokenizer::load(fs::path modelDirectory) {
    co_return loadBlocking(modelDirectory);
}

asio::awaitable<std::shared_ptr<const CtcTokenizer>> CtcTokenizer::loadDefault() {
    fs::path directory = defaultModelDirectory();
    co_return loadBlocking(directory);
}

fs::path CtcTokenizer::defaultModelDirectory() {
    fs::path support = quill::applicationSupportDirectory();
    if (support.empty()) throw Error::applicationSupportNotFound();
    return support / "Brooksound" / "Models" / "parakeet-ctc-110m-coreml";
}

std::vector<std::vector<int64_t>> CtcTokenizer::encodeVariants(const std::string& text) const {
    auto prefixed = encode(text);
    auto unprefixed = encodeWithoutPrefixSpace(text);
    if (prefixed == unprefixed) return {prefixed};
    return {prefixed, unprefixed};
}

} // namespace brooksound
