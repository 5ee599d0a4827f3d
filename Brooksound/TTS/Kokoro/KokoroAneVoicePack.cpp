#include "Brooksound/TTS/Kokoro/KokoroAneVoicePack.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"

namespace brooksound {

namespace {

constexpr int rows = KokoroAneConstants::voicePackRows;
constexpr int width = KokoroAneConstants::styleDimension;
constexpr int half = width / 2;

} // namespace

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != elementCount) {
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(elementCount) + " fp32 elements, got " +
                                               std::to_string(storage_.size()));
    }
}

KokoroAneVoicePack KokoroAneVoicePack::load(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw KokoroAneError::voicePackMissing(file);
    const std::string bytes = mandarin::readFileBytes(file);
    if (bytes.size() % 4 != 0) {
        throw KokoroAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=4");
    }
    std::vector<float> values(bytes.size() / 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = mandarin::readF32LE(p + 4 * i);
    return KokoroAneVoicePack(std::move(values));
}

KokoroAneVoicePack KokoroAneVoicePack::fromJsonData(const std::string& jsonData) {
    const nlohmann::json document = nlohmann::json::parse(jsonData);
    if (!document.is_object()) throw KokoroAneError::invalidVoicePack("JSON voice pack is not an object");
    std::vector<float> values;
    values.reserve(elementCount);
    for (int k = 1; k <= rows; ++k) {
        const auto row = document.find(std::to_string(k));
        const bool usable = row != document.end() && row->is_array() && row->size() == std::size_t(width) &&
                            std::all_of(row->begin(), row->end(), [](const nlohmann::json& v) { return v.is_number(); });
        if (!usable) {
            throw KokoroAneError::invalidVoicePack("JSON voice pack row " + std::to_string(k) +
                                                   " missing or not 256 numbers");
        }
        for (const auto& v : *row) values.push_back(v.get<float>());
    }
    return KokoroAneVoicePack(std::move(values));
}

std::pair<std::vector<float>, std::vector<float>> KokoroAneVoicePack::style(long long phonemeCount) const {
    const long long r = std::clamp(phonemeCount - 1, 0LL, static_cast<long long>(rows - 1));
    const auto rowStart = storage_.begin() + static_cast<std::ptrdiff_t>(r * width);
    return {std::vector<float>(rowStart + half, rowStart + width), std::vector<float>(rowStart, rowStart + half)};
}

std::string KokoroAneVoicePack::rawData() const {
    std::vector<std::uint8_t> out;
    out.reserve(rawByteCount);
    for (float v : storage_) mandarin::appendF32LE(out, v);
    return std::string(out.begin(), out.end());
}

} // namespace brooksound
