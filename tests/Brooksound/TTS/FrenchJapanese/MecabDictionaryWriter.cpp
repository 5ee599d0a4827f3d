#include "MecabDictionaryWriter.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace ttstest {

namespace fs = std::filesystem;

void putU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, 0);
    for (int k = 0; k < 4; ++k) bytes[offset + std::size_t(k)] = std::uint8_t(value >> (8 * k));
}

namespace {

void putU16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    if (bytes.size() < offset + 2) bytes.resize(offset + 2, 0);
    bytes[offset] = std::uint8_t(value);
    bytes[offset + 1] = std::uint8_t(value >> 8);
}

struct TrieNode {
    std::map<unsigned char, TrieNode> children;
    std::optional<std::int64_t> value;
};

} // namespace

std::vector<std::pair<std::int32_t, std::uint32_t>> buildDoubleArray(const std::map<std::string, std::int64_t>& keys) {
    TrieNode root;
    for (const auto& [key, value] : keys) {
        TrieNode* node = &root;
        for (char c : key) node = &node->children[static_cast<unsigned char>(c)];
        node->value = value;
    }
    constexpr std::uint32_t noParent = 0xFFFFFFFFu;
    std::vector<std::pair<std::int32_t, std::uint32_t>> units(2, {0, noParent});
    std::vector<bool> used(2, false);
    used[0] = true;  // the root unit
    const auto ensure = [&](std::size_t n) {
        if (units.size() < n) {
            units.resize(n, {0, noParent});
            used.resize(n, false);
        }
    };
    // Each node gets its own base b: unit b holds its terminal (or stays reserved), children sit at b + c + 1.
    std::function<std::int32_t(const TrieNode&)> place = [&](const TrieNode& node) -> std::int32_t {
        std::size_t b = 1;
        for (;; ++b) {
            ensure(b + 258);
            if (used[b]) continue;
            bool free = true;
            for (const auto& [c, child] : node.children)
                if (used[b + c + 1]) free = false;
            if (free) break;
        }
        used[b] = true;
        if (node.value) units[b] = {std::int32_t(-*node.value - 1), std::uint32_t(b)};
        for (const auto& [c, child] : node.children) used[b + c + 1] = true;
        for (const auto& [c, child] : node.children) {
            const std::int32_t childBase = place(child);
            units[b + c + 1] = {childBase, std::uint32_t(b)};
        }
        return std::int32_t(b);
    };
    units[0].first = place(root);
    while (units.size() > 1 && !used[units.size() - 1]) {
        units.pop_back();
        used.pop_back();
    }
    return units;
}

std::vector<std::uint8_t> lexiconBytes(const std::vector<std::pair<std::int32_t, std::uint32_t>>& units,
                                       const std::vector<DictWord>& tokens, const std::string& features,
                                       const std::vector<std::uint32_t>& featureOffsets, int leftSize, int rightSize) {
    const std::size_t d = units.size() * 8, t = tokens.size() * 16, f = features.size();
    std::vector<std::uint8_t> bytes(72 + d + t + f, 0);
    putU32(bytes, 0, 0xEF718F77u);
    putU32(bytes, 4, 102);
    putU32(bytes, 12, std::uint32_t(std::max<std::size_t>(tokens.size(), 1)));
    putU32(bytes, 16, std::uint32_t(leftSize));
    putU32(bytes, 20, std::uint32_t(rightSize));
    putU32(bytes, 24, std::uint32_t(d));
    putU32(bytes, 28, std::uint32_t(t));
    putU32(bytes, 32, std::uint32_t(f));
    for (std::size_t i = 0; i < units.size(); ++i) {
        putU32(bytes, 72 + 8 * i, std::uint32_t(units[i].first));
        putU32(bytes, 72 + 8 * i + 4, units[i].second);
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::size_t at = 72 + d + 16 * i;
        putU16(bytes, at, std::uint16_t(tokens[i].leftID));
        putU16(bytes, at + 2, std::uint16_t(tokens[i].rightID));
        putU16(bytes, at + 6, std::uint16_t(std::int16_t(tokens[i].cost)));
        putU32(bytes, at + 8, featureOffsets[i]);
    }
    std::copy(features.begin(), features.end(), bytes.begin() + std::ptrdiff_t(72 + d + t));
    return bytes;
}

std::vector<std::uint8_t> lexiconFromWords(std::vector<DictWord> words, int leftSize, int rightSize) {
    std::stable_sort(words.begin(), words.end(), [](const DictWord& a, const DictWord& b) { return a.surface < b.surface; });
    std::map<std::string, std::int64_t> keys;
    std::string features;
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto [it, inserted] = keys.try_emplace(words[i].surface, std::int64_t(i) << 8);
        ++it->second;  // one more record in the surface's run
        offsets.push_back(std::uint32_t(features.size()));
        features += words[i].feature;
        features += '\0';
    }
    if (features.empty()) features.push_back('\0');
    return lexiconBytes(buildDoubleArray(keys), words, features, offsets, leftSize, rightSize);
}

std::vector<std::uint8_t> charBytes(const std::vector<std::string>& names, const std::map<std::uint32_t, std::uint32_t>& infos,
                                    std::uint32_t defaultInfo) {
    std::vector<std::uint8_t> bytes(4 + 32 * names.size() + 4 * 65535, 0);
    putU32(bytes, 0, std::uint32_t(names.size()));
    for (std::size_t k = 0; k < names.size(); ++k)
        std::copy_n(names[k].begin(), std::min<std::size_t>(32, names[k].size()), bytes.begin() + std::ptrdiff_t(4 + 32 * k));
    const std::size_t table = 4 + 32 * names.size();
    for (std::uint32_t code = 0; code < 65535; ++code) {
        auto it = infos.find(code);
        putU32(bytes, table + 4 * code, it == infos.end() ? defaultInfo : it->second);
    }
    return bytes;
}

std::vector<std::uint8_t> matrixBytes(int left, int right, const std::map<std::pair<int, int>, int>& costs) {
    std::vector<std::uint8_t> bytes(4 + 2 * std::size_t(left) * std::size_t(right), 0);
    putU16(bytes, 0, std::uint16_t(left));
    putU16(bytes, 2, std::uint16_t(right));
    for (const auto& [key, cost] : costs)
        putU16(bytes, 4 + 2 * (std::size_t(key.first) + std::size_t(left) * std::size_t(key.second)),
               std::uint16_t(std::int16_t(cost)));
    return bytes;
}

void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::uint8_t> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

JapaneseFixture::JapaneseFixture() {
    words = {
        {"東京", 1, 1, 100, "名詞,トーキョー,とうきょう"},
        {"都", 1, 1, 100, "名詞,ト,と"},
        {"に", 2, 2, 100, "助詞,ニ,に"},
        {"住む", 1, 1, 100, "動詞,スム,すむ"},
        {"猫", 1, 1, 100, "名詞,ネコ,ねこ"},
        {"が", 2, 2, 100, "助詞,ガ,が"},
        {"年", 1, 1, 100, "名詞,ネン,ねん"},
        {"何", 1, 1, 100, "名詞,*,*"},
        {"人", 1, 1, 100, "名詞,ヒト,ひと"},
        {"人", 1, 1, 100, "名詞,ニン,にん"},
    };
    const std::vector<std::string> names{"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA",
                                         "HIRAGANA", "KATAKANA", "KANJINUMERIC", "GREEK", "CYRILLIC"};
    for (const auto& name : names) {
        DictCategory category{name, {}};
        if (name != "KANJI") category.records.push_back({"", 0, 0, 1000, "未知語," + name + ",*"});
        categories.push_back(category);
    }
    const auto put = [&](std::uint32_t from, std::uint32_t to, std::uint32_t info) {
        for (std::uint32_t c = from; c <= to; ++c) infos[c] = info;
    };
    defaultInfo = charInfo(1u << 0, 0, 1, false, true);
    put(0x20, 0x20, charInfo(1u << 1, 1, 0, false, false));
    put(0x3000, 0x3000, charInfo(1u << 1, 1, 0, false, false));
    put(0x21, 0x2F, charInfo(1u << 3, 3, 1, false, true));
    put(0x3A, 0x40, charInfo(1u << 3, 3, 1, false, true));
    put(0x3001, 0x303F, charInfo(1u << 3, 3, 1, false, true));
    put(0xFF01, 0xFF0F, charInfo(1u << 3, 3, 1, false, true));
    put(0x30, 0x39, charInfo(1u << 4, 4, 1, true, true));
    put(0x41, 0x5A, charInfo(1u << 5, 5, 1, true, true));
    put(0x61, 0x7A, charInfo(1u << 5, 5, 1, true, true));
    put(0x3041, 0x309F, charInfo(1u << 6, 6, 2, true, false));
    put(0x30A1, 0x30FF, charInfo(1u << 7, 7, 2, true, true));
    put(0x4E00, 0x9FFF, charInfo(1u << 2, 2, 1, false, false));
    put(0x2603, 0x2603, charInfo(0x3FFFF, 20, 3, true, true));
    put(0, 0, charInfo(1u << 0, 0, 1, false, true));
}

void JapaneseFixture::write(const fs::path& folder) const {
    fs::create_directories(folder);
    writeBytes(folder / "sys.dic", lexiconFromWords(words, contexts, contexts));
    std::vector<DictWord> unknownRecords;
    for (const auto& category : categories)
        for (auto record : category.records) {
            record.surface = category.name;
            unknownRecords.push_back(record);
        }
    writeBytes(folder / "unk.dic", lexiconFromWords(unknownRecords, contexts, contexts));
    std::vector<std::string> names;
    for (const auto& category : categories) names.push_back(category.name);
    writeBytes(folder / "char.bin", charBytes(names, infos, defaultInfo));
    writeBytes(folder / "matrix.bin", matrixBytes(contexts, contexts, costs));
    std::ofstream list(folder / "ja_words.txt", std::ios::trunc);
    for (const auto& w : wordList) list << w << "\n";
}

} // namespace ttstest
