#include "Brooksound/ASR/MultilingualStreaming/NemotronVocabularyBias.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace brooksound {

namespace {
constexpr char32_t kWordMark = U'\u2581';

std::u32string scalarsOf(const icu::UnicodeString& s) {
    std::u32string out;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        out.push_back(char32_t(c));
        i += U16_LENGTH(c);
    }
    return out;
}

icu::UnicodeString lowerNFC(const std::string& s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    u.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return u;
    icu::UnicodeString out = nfc->normalize(u, status);
    return U_SUCCESS(status) ? out : u;
}
}  // namespace

bool NemotronVocabularyBias::isCJK(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

std::string NemotronVocabularyBias::normalized(const std::string& s) {
    std::string out;
    lowerNFC(s).toUTF8String(out);
    return out;
}

float NemotronVocabularyBias::boostOf(const CustomVocabularyTerm& term, float defaultBoost) {
    return term.weight && *term.weight <= kWeightCeiling ? *term.weight : defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::termForms(const CustomVocabularyTerm& term, float defaultBoost) {
    if (!(boostOf(term, defaultBoost) > 0)) return {};
    std::vector<std::string> candidates{term.text};
    if (term.aliases) candidates.insert(candidates.end(), term.aliases->begin(), term.aliases->end());
    std::vector<std::string> kept;
    for (const auto& s : candidates) {
        const auto scalars = scalarsOf(icu::UnicodeString::fromUTF8(s));
        size_t visible = 0;
        bool cjk = false;
        for (char32_t c : scalars) {
            if (!u_isUWhiteSpace(UChar32(c))) ++visible;
            cjk = cjk || isCJK(c);
        }
        if (visible >= (cjk ? 2u : 3u)) kept.push_back(s);
    }
    return kept;
}

std::u32string NemotronVocabularyBias::pieceFormScalars(const std::string& s) {
    const icu::UnicodeString t = lowerNFC(s);
    std::u32string out;
    if (t.isEmpty()) return out;
    const bool cjk = isCJK(char32_t(t.char32At(0)));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> graphemes(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return out;
    graphemes->setText(t);
    bool afterWord = false;
    for (int32_t start = graphemes->first(), end = graphemes->next(); end != icu::BreakIterator::DONE;
         start = end, end = graphemes->next()) {
        const auto cluster = scalarsOf(t.tempSubStringBetween(start, end));
        bool white = true;
        for (char32_t c : cluster) white = white && u_isUWhiteSpace(UChar32(c));
        if (white) {
            afterWord = false;
            continue;
        }
        if (!afterWord && !cjk) out.push_back(kWordMark);
        out += cluster;
        afterWord = true;
    }
    return out;
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                     const std::map<int64_t, std::string>& pieces,
                                                                     float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
    for (const auto& term : terms) {
        const float boost = boostOf(term, defaultBoost);
        for (const auto& spelling : termForms(term, defaultBoost)) {
            auto form = pieceFormScalars(spelling);
            bias->tailCap_ = std::max(bias->tailCap_, form.size());
            bias->entries_.push_back({std::move(form), boost});
        }
    }
    if (bias->entries_.empty()) return nullptr;
    for (const auto& [id, piece] : pieces) {
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;  // tags, specials
        auto key = scalarsOf(lowerNFC(piece));
        bias->idsByPiece_[key].push_back(id);
        bias->pieceById_[id] = std::move(key);
    }
    for (size_t k = 0; k < bias->entries_.size(); ++k) {
        TrieNode* node = &bias->root_;
        for (char32_t x : bias->entries_[k].pieceForm) {
            auto& child = node->children[x];
            if (!child) child = std::make_unique<TrieNode>();
            child->entryIndices.push_back(k);
            node = child.get();
        }
    }
    for (const auto& entry : bias->entries_)
        bias->collectPieceCandidates(entry.pieceForm, 0, bias->freshStart_, entry.boost);
    return bias;
}

void NemotronVocabularyBias::collectPieceCandidates(const std::u32string& form, size_t start,
                                                    std::map<int64_t, float>& map, float boost) const {
    std::u32string prefix;
    size_t letters = 0;
    for (size_t j = start; j < form.size(); ++j) {
        prefix.push_back(form[j]);
        if (form[j] != kWordMark) ++letters;
        if (prefix.size() == 1 && prefix[0] == kWordMark) continue;
        auto it = idsByPiece_.find(prefix);
        if (it == idsByPiece_.end()) continue;
        // A word mark with one letter is never offered at a term's start.
        if (start == 0 && form[0] == kWordMark && letters <= 1) continue;
        for (int64_t id : it->second) {
            auto [slot, inserted] = map.emplace(id, boost);
            if (!inserted && boost > slot->second) slot->second = boost;
        }
    }
}

void NemotronVocabularyBias::observe(int64_t tokenId) {
    auto it = pieceById_.find(tokenId);
    if (it == pieceById_.end()) return;
    tail_ += it->second;
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::reset() {
    tail_.clear();
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::currentCandidates() {
    if (cached_) return *cached_;
    std::map<int64_t, float> map = freshStart_;
    const size_t n = tail_.size();
    for (size_t i = n - std::min(tailCap_, n); i < n; ++i) {
        const TrieNode* node = &root_;
        for (size_t j = i; j < n && node; ++j) {
            auto child = node->children.find(tail_[j]);
            node = child == node->children.end() ? nullptr : child->second.get();
        }
        if (!node) continue;
        for (size_t k : node->entryIndices) collectPieceCandidates(entries_[k].pieceForm, n - i, map, entries_[k].boost);
    }
    std::vector<Candidate> list;
    list.reserve(map.size());
    for (const auto& [id, boost] : map) list.push_back({id, boost});
    cached_ = std::move(list);
    return *cached_;
}

}  // namespace brooksound
