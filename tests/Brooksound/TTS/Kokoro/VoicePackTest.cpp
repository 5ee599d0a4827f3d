#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneVoicePack.hpp"
#include "Support/TempDir.hpp"
#include "KokoroTestHome.hpp"
#include "TinyKokoroFamily.hpp"

namespace {

using kokorotest::blocking;
using kokorotest::errorOf;

using brooksound::KokoroAneError;
using brooksound::KokoroAneVoicePack;
namespace fs = std::filesystem;

std::vector<float> numberedStorage() {
    std::vector<float> v(KokoroAneVoicePack::elementCount);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(i);
    return v;
}


TEST(KokoroVoicePack, StyleRowsAndHalves) {
    const KokoroAneVoicePack pack(numberedStorage());
    struct Case { long long count; int row; };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{510, 509}, Case{600, 509}, Case{-4, 0}}) {
        SCOPED_TRACE(c.count);
        const auto [prosody, timbre] = pack.style(c.count);
        ASSERT_EQ(prosody.size(), 128u);
        ASSERT_EQ(timbre.size(), 128u);
        // The prosody half comes first and is the upper half of the row.
        EXPECT_EQ(prosody.front(), float(256 * c.row + 128));
        EXPECT_EQ(prosody.back(), float(256 * c.row + 255));
        EXPECT_EQ(timbre.front(), float(256 * c.row));
        EXPECT_EQ(timbre.back(), float(256 * c.row + 127));
    }
}

TEST(KokoroVoicePack, RawFileSizes) {
    quill::testing::TempDir dir("/tmp/wt-tts-voice-");
    const std::string full = kokorotest::tinyVoicePackBytes();
    struct Case { std::string name; size_t bytes; std::string error; };
    const std::vector<Case> cases = {
        {"exact", 522240, ""},
        {"one more", 522241, "KokoroAne voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4"},
        {"four fewer", 522236, "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559"},
        {"empty", 0, "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (c.name + ".bin");
        std::string bytes = full.substr(0, std::min(c.bytes, full.size()));
        bytes.resize(c.bytes, '\0');
        std::ofstream(file, std::ios::binary) << bytes;
        if (c.error.empty()) {
            const auto pack = KokoroAneVoicePack::load(file);
            EXPECT_EQ(pack.storage()[1000], float(1000 % 977) / 1000.0f);
            EXPECT_EQ(pack.rawData(), bytes);
        } else {
            EXPECT_EQ(errorOf([&] { KokoroAneVoicePack::load(file); }), c.error);
        }
    }
    const fs::path missing = dir / "missing.bin";
    EXPECT_EQ(errorOf([&] { KokoroAneVoicePack::load(missing); }),
              "KokoroAne voice pack not found at " + missing.string() + ".");
}

nlohmann::json jsonPack() {
    nlohmann::json j = nlohmann::json::object();
    for (int k = 1; k <= 510; ++k) {
        std::vector<double> row(256);
        for (int i = 0; i < 256; ++i) row[size_t(i)] = double(k) + double(i) / 512.0;
        j[std::to_string(k)] = row;
    }
    return j;
}

TEST(KokoroVoicePack, JsonForms) {
    struct Case { std::string name; std::function<void(nlohmann::json&)> edit; std::string error; };
    const std::vector<Case> cases = {
        {"row 37 missing", [](nlohmann::json& j) { j.erase("37"); }, "JSON voice pack row 37 missing or not 256 numbers"},
        {"row 5 short", [](nlohmann::json& j) { j["5"].erase(j["5"].begin()); }, "JSON voice pack row 5 missing or not 256 numbers"},
        {"row 9 text", [](nlohmann::json& j) { j["9"][3] = "x"; }, "JSON voice pack row 9 missing or not 256 numbers"},
        {"extra keys", [](nlohmann::json& j) { j["0"] = 1; j["511"] = std::vector<int>(256, 9); j["name"] = "x"; }, ""},
        {"top-level array", [](nlohmann::json& j) { j = nlohmann::json::array({1, 2}); }, "JSON voice pack is not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json j = jsonPack();
        c.edit(j);
        if (c.error.empty()) {
            const auto pack = KokoroAneVoicePack::fromJsonData(j.dump());
            EXPECT_EQ(pack.storage()[0], 1.0f);
            EXPECT_EQ(pack.storage()[256 * 509 + 255], 510.0f + 255.0f / 512.0f);
        } else {
            EXPECT_EQ(errorOf([&] { KokoroAneVoicePack::fromJsonData(j.dump()); }),
                      "KokoroAne voice pack is invalid: " + c.error);
        }
    }
    EXPECT_THROW(KokoroAneVoicePack::fromJsonData("{\"1\": [1,"), nlohmann::json::parse_error);
}

TEST(KokoroVoicePack, JsonPackWrittenRawReadsBackEqual) {
    quill::testing::TempDir dir("/tmp/wt-tts-voice-");
    const auto pack = KokoroAneVoicePack::fromJsonData(jsonPack().dump());
    const std::string raw = pack.rawData();
    ASSERT_EQ(raw.size(), 522240u);
    std::ofstream(dir / "v.bin", std::ios::binary) << raw;
    EXPECT_EQ(KokoroAneVoicePack::load(dir / "v.bin").storage(), pack.storage());
}

} // namespace
