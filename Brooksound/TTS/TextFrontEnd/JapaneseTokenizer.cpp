#include "Brooksound/TTS/TextFrontEnd/JapaneseTokenizer.hpp"

#include <algorithm>
#include <limits>
#include <map>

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

void JapaneseTokenizer::EndsAt::append(std::size_t offset, std::uint32_t node) {
    const auto entry = std::uint32_t(entries_.size());
    entries_.push_back({node, none});
    if (tail_[offset] == none) head_[offset] = entry;
    else entries_[tail_[offset]].next = entry;
    tail_[offset] = entry;
}

std::vector<std::uint32_t> JapaneseTokenizer::EndsAt::list(std::size_t offset) const {
    std::vector<std::uint32_t> nodes;
    forEach(offset, [&](std::uint32_t n) { nodes.push_back(n); });
    return nodes;
}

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

    // Unknown-word records per category, looked up once per call.
    std::map<std::uint32_t, std::vector<JapaneseMecabDictionary::Entry>> recordsByCategory;
    std::vector<Candidate> candidates;
    std::vector<std::size_t> lengths;
    nodes.reserve(nodes.size() + 3 * scalars.size());

    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const std::size_t s = scalars[i].byteStart;
        if (endsAt.empty(s)) continue;
        if (u_hasBinaryProperty(UChar32(scalars[i].scalar), UCHAR_WHITE_SPACE)) {
            const std::size_t next = s + scalars[i].byteLength;
            for (std::uint32_t n : endsAt.list(s)) endsAt.append(next, n);
            continue;
        }
        candidates.clear();
        for (const auto& e : dictionary.system().lookup(bytes, bytes.size(), s))
            candidates.push_back({e.byteLength, e.leftID, e.rightID, e.cost, e.featureOffset, false});

        const std::uint32_t info = dictionary.charInfo(classCode(scalars[i].scalar));
        const std::uint32_t t = Dict::defaultType(info);
        if (candidates.empty() || Dict::invokeBit(info)) {
            lengths.clear();
            const auto propose = [&](std::size_t length) {
                if (std::find(lengths.begin(), lengths.end(), length) == lengths.end()) lengths.push_back(length);
            };
            if (Dict::groupBit(info)) {
                const std::size_t end = runEnd(i, t);
                if (end > i) propose(scalars[end - 1].byteStart + scalars[end - 1].byteLength - s);
            }
            const std::uint32_t n = Dict::lengthField(info);
            std::size_t sum = 0;
            for (std::uint32_t k = 1; k <= n; ++k) {
                const std::size_t index = i + k - 1;
                if (index >= scalars.size() || !isOfCategory(index, t)) break;
                sum += scalars[index].byteLength;
                propose(sum);
            }
            if (lengths.empty()) propose(scalars[i].byteLength);
            auto found = recordsByCategory.find(t);
            if (found == recordsByCategory.end()) {
                const auto& names = dictionary.categoryNames();
                const std::string name = t < names.size() ? names[t] : std::string("DEFAULT");
                found = recordsByCategory.emplace(t, dictionary.unknown().exactLookup(name)).first;
            }
            for (std::size_t length : lengths)
                for (const auto& r : found->second)
                    candidates.push_back({std::int64_t(length), r.leftID, r.rightID, r.cost, r.featureOffset, true});
        }

        // Every candidate is longer than zero bytes, so the list under s does not change while it is read.
        for (const auto& c : candidates) {
            std::int64_t bestTotal = std::numeric_limits<std::int64_t>::max();
            std::int64_t best = -1;
            endsAt.forEach(s, [&](std::uint32_t p) {
                const Node& prev = nodes[p];
                const std::int64_t total = prev.cost + c.cost + dictionary.connectionCost(prev.rightID, c.leftID);
                if (best < 0 || total < bestTotal) {
                    bestTotal = total;
                    best = std::int64_t(p);
                }
            });
            const std::size_t end = s + std::size_t(c.byteLength);
            nodes.push_back({bestTotal, std::uint32_t(s), std::uint32_t(end), std::int32_t(c.rightID),
                             std::uint32_t(c.featureOffset), std::int32_t(best), std::uint8_t(t), c.isUnknown});
            endsAt.append(end, std::uint32_t(nodes.size() - 1));
        }
    }
}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    std::vector<Word> words;
    if (text.empty()) return words;
    const auto scalars = scalarInfos(text);
    // Offsets and node indexes are kept in 32 bits; longer texts are not spoken in one piece.
    if (text.size() >= 0x7FFFFFFFu / 4) return words;
    std::vector<Node> nodes{{0, 0, 0, 0, noFeatures, -1, 0, false}};
    EndsAt endsAt(text.size());
    endsAt.append(0, 0);
    bestPath(text, scalars, endsAt, *dictionary_, nodes);

    std::int64_t best = -1;
    std::int64_t bestTotal = 0;
    for (std::uint32_t index : endsAt.list(text.size())) {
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
        const auto columns = lexicon.features(std::int64_t(node->featureOffset));
        Word word;
        word.surface = tts::utf8(tts::scalars(text.substr(node->start, node->end - node->start)));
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
