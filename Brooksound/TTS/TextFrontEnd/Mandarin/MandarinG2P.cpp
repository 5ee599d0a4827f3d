#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinG2P.hpp"

#include <algorithm>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/StringUtils.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinNumberNormalizer.hpp"

namespace brooksound {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Segment = MandarinG2P::Segment;
using Kind = MandarinG2P::Segment::Kind;

namespace {

const AppLogger& logger() {
    static const AppLogger* instance = new AppLogger("MandarinG2P");
    return *instance;
}

Segment textSegment(Kind kind, std::string text) {
    Segment s;
    s.kind = kind;
    s.text = std::move(text);
    return s;
}

Segment pinyinSegment(std::span<const std::string> readings, int charCount) {
    Segment s;
    s.kind = Kind::pinyin;
    s.pinyin = readings;
    s.charCount = charCount;
    return s;
}

Segment syllablesSegment(std::vector<Syllable> syllables) {
    Segment s;
    s.kind = Kind::syllables;
    s.syllables = std::move(syllables);
    return s;
}

void flushSyllables(std::vector<Syllable>& pending, std::string& output) {
    if (pending.empty()) return;
    MandarinErhua::apply(pending);
    MandarinToneSandhi::apply(pending);
    for (const Syllable& s : pending) {
        if (auto token = MandarinBopomofoMap::encode(s.base, s.tone, s.erhua)) output += *token;
        else logger().warning("Mandarin G2P dropped untranslatable syllable '" + s.base + std::to_string(s.tone) + "'");
    }
    pending.clear();
}

} // namespace

MandarinG2P::MandarinG2P(MandarinPinyinDict d, std::optional<MandarinJiebaHmm> hmm, std::shared_ptr<MandarinG2pwModel> model)
    : dict(std::move(d)), jiebaHmm(std::move(hmm)), g2pw(std::move(model)), customLexicon(MandarinCustomLexicon::empty()) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict d, MandarinCustomLexicon lexicon)
    : dict(std::move(d)), customLexicon(std::move(lexicon)) {}

bool MandarinG2P::containsHan(std::string_view text) {
    for (char32_t c : tts::scalars(text)) {
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007)
            return true;
    }
    return false;
}

std::string MandarinG2P::normalizePunctuation(std::string_view text) {
    static const std::vector<std::pair<std::string_view, std::string_view>> table{
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"}, {"（", "("},
        {"）", ")"}, {"／", "/"}, {"「", "“"}, {"『", "“"}, {"」", "”"}, {"』", "”"},
    };
    std::string out;
    out.reserve(text.size());
    bool inWhitespace = false;
    for (const std::string& c : tts::characters(text)) {
        bool whitespace = true;
        for (char32_t s : tts::scalars(c)) whitespace = whitespace && tts::isWhitespaceOrNewline(s);
        if (whitespace) {
            if (!inWhitespace && !out.empty()) out += ' ';
            inWhitespace = true;
            continue;
        }
        inWhitespace = false;
        auto it = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == c; });
        out += it == table.end() ? std::string_view(c) : it->second;
    }
    return tts::trimmingWhitespaceAndNewlines(out);
}

std::pair<std::vector<Segment>, std::vector<MandarinG2P::PolyphoneTarget>>
MandarinG2P::segment(const std::vector<std::string_view>& chars) const {
    std::vector<Segment> segments;
    segments.reserve(chars.size());  // a segment covers at least one character, bar user token alternations
    std::vector<PolyphoneTarget> targets;
    std::string literal;
    std::vector<std::string_view> hanRun;
    size_t hanStart = 0;
    const size_t maxPhrase = size_t(std::max(dict.maxPhraseCharCount, 2));

    auto flushLiteral = [&] {
        if (literal.empty()) return;
        segments.push_back(textSegment(Kind::literal, literal));
        literal.clear();
    };
    auto flushHanRun = [&] {
        if (hanRun.empty()) return;
        flushLiteral();
        const std::vector<size_t> sizes =
            jiebaHmm ? jiebaHmm->wordSizes(hanRun) : std::vector<size_t>(hanRun.size(), size_t(1));
        size_t offset = 0;
        for (const size_t n : sizes) {
            if (n > 1) {
                std::string key;
                for (size_t k = offset; k < offset + n; ++k) key += hanRun[k];
                if (auto it = dict.phrases.find(key); it != dict.phrases.end()) {
                    segments.push_back(pinyinSegment(it->second, int(n)));
                    offset += n;
                    continue;
                }
            }
            for (size_t j = 0; j < n; ++j) {
                const std::string_view c = hanRun[offset + j];
                auto it = dict.singles.find(std::uint32_t(tts::firstScalar(c)));
                if (it != dict.singles.end() && !it->second.empty()) {
                    if (it->second.size() > 1)
                        targets.push_back({int(segments.size()), int(hanStart + offset + j)});
                    segments.push_back(pinyinSegment(std::span<const std::string>(it->second).first(1), 1));
                } else {
                    segments.push_back(textSegment(Kind::literal, std::string(c)));
                }
            }
            offset += n;
        }
        hanRun.clear();
    };
    auto appendCustomTokens = [&](const std::vector<MandarinCustomLexicon::Token>& tokens) {
        std::vector<Syllable> syllables;
        std::string bopomofo;
        for (const auto& token : tokens) {
            if (token.kind == MandarinCustomLexicon::Token::Kind::syllable) {
                if (!bopomofo.empty()) segments.push_back(textSegment(Kind::literal, std::move(bopomofo)));
                bopomofo.clear();
                syllables.push_back(token.syllable);
            } else {
                if (!syllables.empty()) segments.push_back(syllablesSegment(std::move(syllables)));
                syllables.clear();
                bopomofo += token.bopomofo;
            }
        }
        if (!syllables.empty()) segments.push_back(syllablesSegment(std::move(syllables)));
        if (!bopomofo.empty()) segments.push_back(textSegment(Kind::literal, std::move(bopomofo)));
    };

    size_t i = 0;
    std::string key;
    while (i < chars.size()) {
        const std::string_view c = chars[i];
        const bool punctuation = MandarinBopomofoMap::isPunctuation(c);
        if (punctuation || tts::firstScalar(c) <= 0x7F) {
            flushHanRun();
            if (punctuation) {
                flushLiteral();
                segments.push_back(textSegment(Kind::punctuation, std::string(c)));
            } else {
                literal += c;
            }
            ++i;
            continue;
        }
        if (auto match = customLexicon.longestMatch(chars, i)) {
            flushHanRun();
            flushLiteral();
            appendCustomTokens(*match->second);
            i += size_t(match->first);
            continue;
        }
        bool matched = false;
        const size_t remaining = chars.size() - i;
        if (remaining >= 2) {
            for (size_t length = std::min(remaining, maxPhrase); length >= 2; --length) {
                key.clear();
                for (size_t k = i; k < i + length; ++k) key += chars[k];
                if (auto it = dict.phrases.find(key); it != dict.phrases.end()) {
                    flushHanRun();
                    flushLiteral();
                    segments.push_back(pinyinSegment(it->second, int(length)));
                    i += length;
                    matched = true;
                    break;
                }
            }
        }
        if (matched) continue;
        if (hanRun.empty()) hanStart = i;
        hanRun.push_back(c);
        ++i;
    }
    flushHanRun();
    flushLiteral();
    return {std::move(segments), std::move(targets)};
}

std::string MandarinG2P::assemble(const std::vector<Segment>& segments) {
    std::string output;
    output.reserve(segments.size() * 6);
    std::vector<Syllable> pending;
    for (const Segment& s : segments) {
        switch (s.kind) {
        case Kind::pinyin:
            for (const std::string& reading : s.pinyin) pending.push_back(MandarinPinyinNormalizer::fromToneMarks(reading));
            break;
        case Kind::syllables:
            pending.insert(pending.end(), s.syllables.begin(), s.syllables.end());
            break;
        case Kind::punctuation:
        case Kind::literal:
        case Kind::bopomofoOverride:
            flushSyllables(pending, output);
            output += s.text;
            break;
        }
    }
    flushSyllables(pending, output);
    return output;
}

asio::awaitable<std::string> MandarinG2P::phonemize(std::string text) const {
    const std::string normalized = normalizePunctuation(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    std::vector<std::string_view> chars;
    const auto ranges = StringUtils::characterRanges(normalized);
    chars.reserve(ranges.size());
    for (auto [start, end] : ranges) chars.push_back(std::string_view(normalized).substr(start, end - start));
    auto [segments, targets] = segment(chars);

    if (g2pw && !targets.empty()) {
        std::vector<int> positions;
        positions.reserve(targets.size());
        for (const auto& t : targets) positions.push_back(t.charPos);
        std::optional<std::map<int, std::string>> labels;
        std::string failure;
        try {
            labels = co_await g2pw->predict(std::vector<std::string>(chars.begin(), chars.end()), positions);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (labels) {
            for (const auto& t : targets) {
                auto it = labels->find(t.charPos);
                if (it != labels->end())
                    segments[size_t(t.segmentIdx)] =
                        textSegment(Kind::bopomofoOverride, MandarinPolyphoneCatalog::bopomofoToneDigit(it->second));
            }
        } else {
            logger().warning("g2pW disambiguation failed (" + failure + ") — falling back to dict pick");
        }
    }

    std::string output = assemble(segments);
    if (output.empty())
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + text + "'");
    co_return output;
}

} // namespace brooksound
