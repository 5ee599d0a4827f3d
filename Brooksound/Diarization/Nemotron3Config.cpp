#include "Brooksound/Diarization/Nemotron3Config.hpp"

#include <array>

namespace brooksound {

Nemotron3Config::Nemotron3Config(int64_t chunkLen, int64_t chunkLeftContext, int64_t chunkRightContext, int64_t fifoLen,
                                 int64_t spkcacheLen, int64_t spkcacheUpdatePeriod, std::string modelFileName,
                                 bool splitGraph)
    : chunkLen(chunkLen), chunkLeftContext(chunkLeftContext), chunkRightContext(chunkRightContext), fifoLen(fifoLen),
      spkcacheLen(spkcacheLen), spkcacheUpdatePeriod(spkcacheUpdatePeriod), modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

namespace {
struct Row {
    const char* name;
    int64_t chunk, right, fifo, period;
    const char* file;
    bool split;
};
constexpr std::array<Row, 15> kPresets{{
    {"offline", 340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc", false},
    {"low", 9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false},
    {"verylow", 6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false},
    {"ultra", 3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false},
    {"fast", 9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc", false},
    {"fast24", 24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc", false},
    {"fast32", 32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc", false},
    {"fast128", 128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc", false},
    {"efficient", 48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false},
    {"fast32-split", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true},
    {"fast32-split-w8a8", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true},
    {"c128-split", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true},
    {"c128-split-w8a8", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true},
    {"c192-split", 192, 4, 40, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true},
    {"c256-split", 256, 4, 40, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true},
}};

Nemotron3Config fromRow(const Row& r) { return Nemotron3Config(r.chunk, 0, r.right, r.fifo, 264, r.period, r.file, r.split); }

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}
} // namespace

std::optional<Nemotron3Config> Nemotron3Config::preset(const std::string& name) {
    const std::string suffix = "-int8";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        if (auto base = preset(name.substr(0, name.size() - suffix.size()))) {
            base->modelFileName = replaceAll(base->modelFileName, ".mlmodelc", "_int8.mlmodelc");
            return base;
        }
    }
    for (const auto& r : kPresets)
        if (name == r.name) return fromRow(r);
    return std::nullopt;
}

#define QUILL_NEMOTRON3_PRESET(fn, text)                          \
    const Nemotron3Config& Nemotron3Config::fn() {                \
        static const Nemotron3Config value = *preset(text);       \
        return value;                                             \
    }
QUILL_NEMOTRON3_PRESET(offline, "offline")
QUILL_NEMOTRON3_PRESET(low, "low")
QUILL_NEMOTRON3_PRESET(verylow, "verylow")
QUILL_NEMOTRON3_PRESET(ultra, "ultra")
QUILL_NEMOTRON3_PRESET(fast, "fast")
QUILL_NEMOTRON3_PRESET(efficient, "efficient")
QUILL_NEMOTRON3_PRESET(fast24, "fast24")
QUILL_NEMOTRON3_PRESET(fast32, "fast32")
QUILL_NEMOTRON3_PRESET(fast128, "fast128")
#undef QUILL_NEMOTRON3_PRESET

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& c)
    : spkcache(size_t(c.spkcacheLen * c.preEncoderDims), 0.0f), spkcachePreds(size_t(c.spkcacheLen * c.numSpeakers), 0.0f),
      fifo(size_t(c.fifoLen * c.preEncoderDims), 0.0f), fifoPreds(size_t(c.fifoLen * c.numSpeakers), 0.0f) {}

} // namespace brooksound
