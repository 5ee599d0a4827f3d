#include "Brooksound/TTS/TextFrontEnd/JapaneseTokenizer.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <unicode/uchar.h>

#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

namespace {

std::vector<JapaneseTokenizer::ScalarInfo> scalarInfos(std::string_view bytes) {
    std::vector<JapaneseTokenizer::ScalarInfo> infos;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (start + length > bytes.size()) length = 1;
        char32_t scalar = tts::firstScalar(bytes.substr(start, length));
        // A malformed sequence counts as one byte of U+FFFD so every byte is covered once.
        if (scalar == 0xFFFD && tts::utf8(scalar) != bytes.substr(start, length)) length = 1;
        infos.push_back({start, length, scalar});
        i += length;
    }
    return infos;
}

std::uint32_t classCode(char32_t scalar) { return scalar < 0xFFFF ? std::uint32_t(scalar) : 0u; }

} // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

void JapaneseTokenizer::bestPath(std::string_view bytes, const std::vector<ScalarInfo>& scalars, EndsAt& endsAt,
                                 const JapaneseMecabDictionary& dictionary, std::vector<Node>& nodes) {
    using Dict = JapaneseMecabDictionary;
    // The end of each scalar's run of one category is worked out once per category and reused for every
    // position inside the run, so a long run costs linear, not quadratic, time.
    std::map<std::uint32_t, std::vector<std::size_t>> runEnds;  // category -> for each scalar, index past its run
    const auto isOfCategory = [&](std::size_t index, std::uint32_t t) {
        if (t >= 18) return false;
        return (Dict::typeMask(dictionary.charInfo(classCode(scalars[index].scalar))) >> t & 1u) != 0;
    };
    const auto runEnd = [&](std::size_t i, std::uint32_t t) -> std::size_t {
        if (t >= 18) return i;
        auto [it, inserted] = runEnds.try_emplace(t);
        auto& ends = it->second;
        if (inserted) {
            ends.assign(scalars.size() + 1, 0);
            ends[scalars.size()] = scalars.size();
            for (std::size_t k = scalars.size(); k-- > 0;) ends[k] = isOfCategory(k, t) ? ends[k + 1] : k;
        }
        return ends[i];
    };

    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const std::size_t s = scalars[i].byteStart;
        auto here = endsAt.find(s);
        if (here == endsAt.end() || here->second.empty()) continue;
        if (u_hasBinaryProperty(UChar32(scalars[i].scalar), UCHAR_WHITE_SPACE)) {
            const std::vector<std::size_t> carried = here->second;
            auto& next = endsAt[s + scalars[i].byteLength];
            next.insert(next.end(), carried.begin(), carried.end());
            continue;
        }
        std::vector<Candidate> candidates;
        for (const auto& e : dictionary.system().lookup(bytes, bytes.size(), s))
            candidates.push_back({e.byteLength, e.leftID, e.rightID, e.cost, e.featureOffset, false});

        const std::uint32_t info = dictionary.charInfo(classCode(scalars[i].scalar));
        const std::uint32_t t = Dict::defaultType(info);
        if (candidates.empty() || Dict::invokeBit(info)) {
            std::set<std::size_t> lengths;
            if (Dict::groupBit(info)) {
                const std::size_t end = runEnd(i, t);
                if (end > i) lengths.insert(scalars[end - 1].byteStart + scalars[end - 1].byteLength - s);
            }
            const std::uint32_t n = Dict::lengthField(info);
            std::size_t sum = 0;
            for (std::uint32_t k = 1; k <= n; ++k) {
                const std::size_t index = i + k - 1;
                if (index >= scalars.size() || !isOfCategory(index, t)) break;
                sum += scalars[index].byteLength;
                lengths.insert(sum);
            }
            if (lengths.empty()) lengths.insert(scalars[i].byteLength);
            const auto& names = dictionary.categoryNames();
            const std::string name = t < names.size() ? names[t] : std::string("DEFAULT");
            const auto records = dictionary.unknown().exactLookup(name);
            for (std::size_t length : lengths)
                for (const auto& r : records)
                    candidates.push_back({std::int64_t(length), r.leftID, r.rightID, r.cost, r.featureOffset, true});
        }

        const std::vector<std::size_t> predecessors = here->second;
        for (const auto& c : candidates) {
            std::int64_t bestTotal = std::numeric_limits<std::int64_t>::max();
            std::int64_t best = -1;
            for (std::size_t p : predecessors) {
                const Node& prev = nodes[p];
                const std::int64_t total = prev.cost + c.cost + dictionary.connectionCost(prev.rightID, c.leftID);
                if (best < 0 || total < bestTotal) {
                    bestTotal = total;
                    best = std::int64_t(p);
                }
            }
            const std::size_t end = s + std::size_t(c.byteLength);
            nodes.push_back({std::int64_t(s), std::int64_t(end), bestTotal, c.rightID, c.featureOffset, c.isUnknown,
                             std::int64_t(t), best});
            endsAt[end].push_back(nodes.size() - 1);
        }
    }
}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    std::vector<Word> words;
    if (text.empty()) return words;
    const auto scalars = scalarInfos(text);
    std::vector<Node> nodes{{0, 0, 0, 0, -1, false, 0, -1}};
    EndsAt endsAt{{0, {0}}};
    bestPath(text, scalars, endsAt, *dictionary_, nodes);

    auto last = endsAt.find(text.size());
    if (last == endsAt.end()) return words;
    std::int64_t best = -1;
    std::int64_t bestTotal = 0;
    for (std::size_t index : last->second) {
        if (index == 0) continue;
        const Node& node = nodes[index];
        std::int64_t total = node.cost;
        if (node.rightID >= 0 && std::size_t(node.rightID) < dictionary_->leftSize() && dictionary_->rightSize() > 0)
            total += dictionary_->connectionCost(node.rightID, 0);
        if (best < 0 || total < bestTotal) {
            bestTotal = total;
            best = std::int64_t(index);
        }
    }
    if (best < 0) return words;

    std::vector<const Node*> path;
    for (std::int64_t index = best; index > 0; index = nodes[std::size_t(index)].previous)
        path.push_back(&nodes[std::size_t(index)]);
    std::reverse(path.begin(), path.end());
    for (const Node* node : path) {
        const auto& lexicon = node->isUnknown ? dictionary_->unknown() : dictionary_->system();
        const auto columns = lexicon.features(node->featureOffset);
        Word word;
        word.surface = tts::utf8(tts::scalars(text.substr(std::size_t(node->start), std::size_t(node->end - node->start))));
        if (!node->isUnknown) {
            word.pron = columns.column1;
            word.kana = columns.column2;
        }
        word.charType = node->charType;
        word.isUnknown = node->isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace brooksound
