#include "Brooksound/Shared/StringUtils.hpp"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace brooksound {

std::vector<std::string> StringUtils::characters(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !it || !nfc) {
        for (char c : text) out.emplace_back(1, c);
        return out;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        icu::UnicodeString cluster(u, start, end - start);
        UErrorCode nstatus = U_ZERO_ERROR;
        icu::UnicodeString normalized = nfc->normalize(cluster, nstatus);
        std::string utf8;
        (U_SUCCESS(nstatus) ? normalized : cluster).toUTF8String(utf8);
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

} // namespace brooksound
