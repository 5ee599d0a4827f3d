#include "Brooksound/Shared/StringUtils.hpp"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace brooksound {

namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Creating a character break iterator loads its rules; each thread keeps one and only resets its text.
icu::BreakIterator* threadCharacterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

} // namespace

std::vector<std::pair<size_t, size_t>> StringUtils::characterRanges(std::string_view text) {
    std::vector<std::pair<size_t, size_t>> out;
    if (text.empty()) return out;
    if (isASCII(text)) {
        // In ASCII every byte is its own cluster except CR LF, which stays one.
        out.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const size_t end = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
            out.emplace_back(i, end);
            i = end - 1;
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::BreakIterator* it = threadCharacterIterator();
    // Over UTF-8 directly, so the boundaries are byte offsets of the text as written.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !it) {
        if (utext) utext_close(utext);
        for (size_t i = 0; i < text.size(); ++i) out.emplace_back(i, i + 1);
        return out;
    }
    it->setText(utext, status);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.emplace_back(size_t(start), size_t(end));
    // The iterator would keep pointing at the caller's bytes, which may go away.
    it->setText(icu::UnicodeString());
    utext_close(utext);
    return out;
}

std::vector<std::string> StringUtils::characters(std::string_view text) {
    std::vector<std::string> out;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    for (auto [start, end] : characterRanges(text)) {
        std::string_view cluster = text.substr(start, end - start);
        // ASCII is its own composed form.
        if (U_FAILURE(status) || !nfc || isASCII(cluster)) {
            out.emplace_back(cluster);
            continue;
        }
        UErrorCode nstatus = U_ZERO_ERROR;
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(cluster.data(), int32_t(cluster.size())));
        icu::UnicodeString normalized = nfc->normalize(u, nstatus);
        std::string utf8;
        (U_SUCCESS(nstatus) ? normalized : u).toUTF8String(utf8);
        out.push_back(std::move(utf8));
    }
    return out;
}

int StringUtils::levenshteinDistanceOfCharacters(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return levenshteinDistanceOfElements(a, b);
}

int StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    return levenshteinDistanceOfCharacters(characters(a), characters(b));
}

std::vector<int32_t> StringUtils::scalars(std::string_view text) {
    std::vector<int32_t> out;
    int32_t i = 0, n = int32_t(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

std::vector<std::string> StringUtils::spaceSeparatedWords(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace brooksound
