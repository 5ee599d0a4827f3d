#include "Brooksound/TTS/Shared/TtsBase.hpp"

#include <limits>
#include <system_error>

#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Platform/Files/ApplicationSupport.hpp"

namespace brooksound {

namespace fs = std::filesystem;

namespace {

std::string describe(TTSError::Kind kind, const std::string& text) {
    switch (kind) {
    case TTSError::Kind::downloadFailed: return "Download failed: " + text;
    case TTSError::Kind::corruptedModel: return "Model " + text + " is corrupted";
    case TTSError::Kind::modelNotFound: return "Model " + text + " not found";
    case TTSError::Kind::processingFailed: return "Processing failed: " + text;
    }
    return text;
}

bool somethingExists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

fs::path ensureFolder(const fs::path& path) {
    if (!somethingExists(path)) fs::create_directories(path);  // throws the file system's error
    return path;
}

} // namespace

TTSError::TTSError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), description_(describe(kind, payload_)) {}

fs::path TtsCacheDirectory::baseDirectory() {
    // Exactly the folder the model hub's cache clearing removes, whatever XDG_CACHE_HOME says.
    return ensureFolder(quill::homeDirectory() / ".cache" / "brooksound");
}

fs::path TtsCacheDirectory::modelsDirectory() { return ensureFolder(baseDirectory() / "Models"); }

std::function<bool(const std::string&)> fileExistsInDirectory(fs::path folder) {
    return [folder = std::move(folder)](const std::string& name) {
        std::error_code ec;
        return fs::exists(folder / name, ec);
    };
}

// ---- compute-unit presets ----

const std::array<TtsComputeUnitPreset, 5>& TtsComputeUnitPresets::allCases() {
    static const std::array<TtsComputeUnitPreset, 5> all{TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne,
                                                         TtsComputeUnitPreset::cpuAndGpu, TtsComputeUnitPreset::cpuOnly,
                                                         TtsComputeUnitPreset::aneTailGpu};
    return all;
}

std::string TtsComputeUnitPresets::rawValue(TtsComputeUnitPreset preset) {
    switch (preset) {
    case TtsComputeUnitPreset::default_: return "default";
    case TtsComputeUnitPreset::allAne: return "allAne";
    case TtsComputeUnitPreset::cpuAndGpu: return "cpuAndGpu";
    case TtsComputeUnitPreset::cpuOnly: return "cpuOnly";
    case TtsComputeUnitPreset::aneTailGpu: return "aneTailGpu";
    }
    return {};
}

std::optional<TtsComputeUnitPreset> TtsComputeUnitPresets::fromRawValue(std::string_view raw) {
    for (auto preset : allCases())
        if (rawValue(preset) == raw) return preset;
    return std::nullopt;
}

std::string TtsComputeUnitPresets::optionName(TtsComputeUnitPreset preset) {
    switch (preset) {
    case TtsComputeUnitPreset::default_: return "default";
    case TtsComputeUnitPreset::allAne: return "all-ane";
    case TtsComputeUnitPreset::cpuAndGpu: return "cpu-and-gpu";
    case TtsComputeUnitPreset::cpuOnly: return "cpu-only";
    case TtsComputeUnitPreset::aneTailGpu: return "ane-tail-gpu";
    }
    return {};
}

std::optional<quill::ml::MLComputeUnits> TtsComputeUnitPresets::uniformComputeUnits(TtsComputeUnitPreset preset) {
    switch (preset) {
    case TtsComputeUnitPreset::allAne: return quill::ml::MLComputeUnits::cpuAndNeuralEngine;
    case TtsComputeUnitPreset::cpuAndGpu: return quill::ml::MLComputeUnits::cpuAndGPU;
    case TtsComputeUnitPreset::cpuOnly: return quill::ml::MLComputeUnits::cpuOnly;
    case TtsComputeUnitPreset::default_:
    case TtsComputeUnitPreset::aneTailGpu: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TtsComputeUnitPreset> TtsComputeUnitPresets::parse(std::string_view text) {
    const std::string lower = tts::lowercased(text);
    struct Alias {
        const char* text;
        TtsComputeUnitPreset preset;
    };
    static const Alias aliases[] = {
        {"default", TtsComputeUnitPreset::default_},      {"all-ane", TtsComputeUnitPreset::allAne},
        {"ane", TtsComputeUnitPreset::allAne},            {"neural-engine", TtsComputeUnitPreset::allAne},
        {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu}, {"cpuandgpu", TtsComputeUnitPreset::cpuAndGpu},
        {"gpu", TtsComputeUnitPreset::cpuAndGpu},         {"cpu-only", TtsComputeUnitPreset::cpuOnly},
        {"cpu", TtsComputeUnitPreset::cpuOnly},           {"cpuonly", TtsComputeUnitPreset::cpuOnly},
        {"ane-tail-gpu", TtsComputeUnitPreset::aneTailGpu}, {"anetailgpu", TtsComputeUnitPreset::aneTailGpu},
        {"m5", TtsComputeUnitPreset::aneTailGpu},
    };
    for (const auto& alias : aliases)
        if (lower == alias.text) return alias.preset;
    return std::nullopt;
}

// ---- chunking ----

const std::set<std::string>& sentenceBreakCharacters() {
    static const std::set<std::string> breaks{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return breaks;
}

std::vector<std::string> splitTextIntoChunks(std::string_view text, int maxLength,
                                             const std::set<std::string>& breakCharacters, bool byUnicodeScalars) {
    std::vector<std::string> units;
    if (byUnicodeScalars) {
        for (char32_t s : tts::scalars(text)) units.push_back(tts::utf8(s));
    } else {
        units = tts::characters(text);
    }
    std::vector<std::string> chunks;
    if (units.empty()) return chunks;
    const size_t limit = size_t(maxLength < 1 ? 1 : maxLength);
    auto appendTrimmed = [&](size_t from, size_t to) {
        std::string joined;
        for (size_t i = from; i < to; ++i) joined += units[i];
        std::string trimmed = tts::trimmingWhitespaceAndNewlines(joined);
        if (!trimmed.empty()) chunks.push_back(std::move(trimmed));
    };
    if (units.size() <= limit) {
        appendTrimmed(0, units.size());
        return chunks;
    }
    auto isSpace = [&](size_t i) { return tts::isWhitespaceOrNewline(tts::firstScalar(units[i])); };
    size_t start = 0;
    while (start < units.size() && isSpace(start)) ++start;
    while (units.size() - start > limit) {
        size_t cut = start + limit;
        for (size_t i = start + limit - 1; i >= start + 1; --i) {
            if (isSpace(i) || breakCharacters.count(units[i])) {
                cut = i + 1;
                break;
            }
        }
        appendTrimmed(start, cut);
        start = cut;
        while (start < units.size() && isSpace(start)) ++start;
    }
    if (start < units.size()) appendTrimmed(start, units.size());
    return chunks;
}

std::int64_t lastPositionArgmax(const quill::ml::MLMultiArray& logits, std::int64_t positions) {
    const std::int64_t V = logits.shape().back();
    const std::int64_t rowStart =
        logits.rank() == 3 && logits.shape()[1] >= positions ? (positions - 1) * V : logits.count() - V;
    std::int64_t best = 0;
    double bestValue = -std::numeric_limits<double>::infinity();
    for (std::int64_t i = 0; i < V; ++i) {
        const double v = logits.value(rowStart + i);
        if (v > bestValue) {
            bestValue = v;
            best = i;
        }
    }
    return best;
}

} // namespace brooksound
