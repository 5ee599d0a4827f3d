#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinJiebaHmm.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"

namespace brooksound {

using Tables = MandarinJiebaHmmTables;
using Error = Tables::LoadError;

std::optional<JiebaHmmState> JiebaHmmStates::fromRawValue(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return JiebaHmmState(raw);
}

const std::array<JiebaHmmState, 4>& JiebaHmmStates::allCases() {
    static const std::array<JiebaHmmState, 4> all{JiebaHmmState::begin, JiebaHmmState::middle, JiebaHmmState::end,
                                                  JiebaHmmState::single};
    return all;
}

Error Error::truncated(const std::string& detail) {
    return {Kind::truncated, "Jieba HMM table " + detail + " is truncated"};
}

Error Error::wrongSize(const std::string& table, int expected, std::int64_t actual) {
    return {Kind::wrongSize, "Jieba HMM table " + table + " has size " + std::to_string(actual) + " bytes, expected " +
                                 std::to_string(expected)};
}

Tables::MandarinJiebaHmmTables(Vector s, std::array<Vector, 4> t, std::unordered_map<std::string, Vector> e)
    : start(s), trans(t), emit(std::move(e)) {}

Tables Tables::parse(std::string_view startBytes, std::string_view transBytes, std::string_view emitBytes) {
    auto floatAt = [](std::string_view bytes, size_t offset) {
        return double(mandarin::readF32LE(reinterpret_cast<const unsigned char*>(bytes.data()) + offset));
    };
    if (startBytes.size() != 16) throw Error::wrongSize("start", 16, std::int64_t(startBytes.size()));
    Vector start{};
    for (size_t s = 0; s < 4; ++s) start[s] = floatAt(startBytes, 4 * s);
    if (transBytes.size() != 64) throw Error::wrongSize("trans", 64, std::int64_t(transBytes.size()));
    std::array<Vector, 4> trans{};
    for (size_t from = 0; from < 4; ++from)
        for (size_t to = 0; to < 4; ++to) trans[from][to] = floatAt(transBytes, 16 * from + 4 * to);
    if (emitBytes.size() % 20 != 0) throw Error::truncated("emit (size not a multiple of 20)");
    std::unordered_map<std::string, Vector> emit;
    emit.reserve(emitBytes.size() / 20);
    for (size_t offset = 0; offset < emitBytes.size(); offset += 20) {
        const std::uint32_t codePoint = mandarin::readU32LE(reinterpret_cast<const unsigned char*>(emitBytes.data()) + offset);
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%X", unsigned(codePoint));
            throw Error::truncated(std::string("emit codepoint U+") + hex);
        }
        Vector values{};
        for (size_t s = 0; s < 4; ++s) values[s] = floatAt(emitBytes, offset + 4 + 4 * s);
        emit[tts::nfc(tts::utf8(char32_t(codePoint)))] = values;
    }
    return Tables(start, trans, std::move(emit));
}

Tables Tables::load(const std::filesystem::path& folder) {
    const std::string start = mandarin::readFileBytes(folder / "jieba_hmm_start.bin");
    const std::string trans = mandarin::readFileBytes(folder / "jieba_hmm_trans.bin");
    const std::string emit = mandarin::readFileBytes(folder / "jieba_hmm_emit.bin");
    return parse(start, trans, emit);
}

Tables::Buffers Tables::serialize() const {
    Buffers out;
    out.start.reserve(16);
    for (double v : start) mandarin::appendF32LE(out.start, float(v));
    out.trans.reserve(64);
    for (const Vector& row : trans)
        for (double v : row) mandarin::appendF32LE(out.trans, float(v));
    std::vector<std::pair<char32_t, const Vector*>> entries;
    entries.reserve(emit.size());
    for (const auto& [key, values] : emit) entries.emplace_back(tts::firstScalar(key), &values);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.emit.reserve(20 * entries.size());
    for (const auto& [codePoint, values] : entries) {
        mandarin::appendU32LE(out.emit, std::uint32_t(codePoint));
        for (double v : *values) mandarin::appendF32LE(out.emit, float(v));
    }
    return out;
}

const Tables::Vector* Tables::emission(std::string_view character) const {
    if (emit.empty()) return nullptr;
    auto it = emit.find(tts::nfc(character));
    return it == emit.end() ? nullptr : &it->second;
}

std::vector<std::string> MandarinJiebaHmm::cut(std::string_view text) const { return cut(tts::characters(text)); }

std::vector<std::string> MandarinJiebaHmm::cut(const std::vector<std::string>& chars) const {
    const std::vector<std::string_view> views(chars.begin(), chars.end());
    std::vector<std::string> words;
    size_t next = 0;
    for (size_t size : wordSizes(views)) {
        std::string word;
        for (size_t k = next; k < next + size; ++k) word += chars[k];
        words.push_back(std::move(word));
        next += size;
    }
    return words;
}

std::vector<size_t> MandarinJiebaHmm::wordSizes(const std::vector<std::string_view>& chars) const {
    const size_t n = chars.size();
    if (n == 0) return {};
    if (n == 1) return {1};
    // Allowed previous states of each state, in tie-break order.
    static const std::array<std::array<int, 2>, 4> previous{{{2, 3}, {1, 0}, {0, 1}, {3, 2}}};
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    const MandarinJiebaHmmTables::Vector unseen{unseenScore, unseenScore, unseenScore, unseenScore};
    auto emissionOf = [&](size_t t) -> const MandarinJiebaHmmTables::Vector& {
        const auto* e = tables.emission(chars[t]);
        return e ? *e : unseen;
    };

    std::vector<std::array<double, 4>> score(n);
    std::vector<std::array<int, 4>> back(n);
    const auto& e0 = emissionOf(0);
    score[0] = {tables.start[0] + e0[0], minusInfinity, minusInfinity, tables.start[3] + e0[3]};
    for (size_t t = 1; t < n; ++t) {
        const auto& e = emissionOf(t);
        for (int s = 0; s < 4; ++s) {
            double best = minusInfinity;
            int bestPrevious = previous[size_t(s)][0];
            for (int p : previous[size_t(s)]) {
                const double candidate = e[size_t(s)] + (score[t - 1][size_t(p)] + tables.trans[size_t(p)][size_t(s)]);
                if (candidate > best) {
                    best = candidate;
                    bestPrevious = p;
                }
            }
            score[t][size_t(s)] = best;
            back[t][size_t(s)] = bestPrevious;
        }
    }
    std::vector<int> states(n);
    states[n - 1] = score[n - 1][3] > score[n - 1][2] ? 3 : 2;
    for (size_t t = n - 1; t >= 1; --t) states[t - 1] = back[t][size_t(states[t])];

    // A single stands alone; an end closes everything since the last cut; what is left is the last word.
    std::vector<size_t> sizes;
    size_t open = 0;
    for (size_t t = 0; t < n; ++t) {
        if (states[t] == 3) {
            sizes.push_back(1);
        } else {
            ++open;
            if (states[t] == 2) {
                sizes.push_back(open);
                open = 0;
            }
        }
    }
    if (open > 0) sizes.push_back(open);
    return sizes;
}

} // namespace brooksound
