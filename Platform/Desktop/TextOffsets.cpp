#include "Platform/Desktop/TextOffsets.hpp"

#include <algorithm>

namespace quill::desktop {

namespace {

// Length of the UTF-8 sequence a lead byte starts; invalid bytes count as one code point.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

template <typename Visit>
void forEachCodePoint(std::string_view utf8, Visit visit) {
    for (size_t i = 0; i < utf8.size();) {
        int n = std::min<int>(sequenceLength(static_cast<unsigned char>(utf8[i])), static_cast<int>(utf8.size() - i));
        // Four-byte sequences are the code points beyond the basic plane: two UTF-16 units.
        if (!visit(n == 4 ? 2 : 1)) return;
        i += static_cast<size_t>(n);
    }
}

} // namespace

int64_t utf16Length(std::string_view utf8) {
    int64_t units = 0;
    forEachCodePoint(utf8, [&](int width) { units += width; return true; });
    return units;
}

int64_t codePointLength(std::string_view utf8) {
    int64_t count = 0;
    forEachCodePoint(utf8, [&](int) { ++count; return true; });
    return count;
}

int64_t utf16ToCodePoints(std::string_view utf8, int64_t utf16Offset, bool roundUp) {
    int64_t units = 0, points = 0;
    forEachCodePoint(utf8, [&](int width) {
        if (units + width > utf16Offset) {
            if (units < utf16Offset && roundUp) ++points; // inside a pair
            return false;
        }
        units += width;
        ++points;
        return true;
    });
    return points;
}

int64_t codePointsToUtf16(std::string_view utf8, int64_t codePointOffset) {
    int64_t units = 0, points = 0;
    forEachCodePoint(utf8, [&](int width) {
        if (points >= codePointOffset) return false;
        units += width;
        ++points;
        return true;
    });
    return units;
}

int64_t utf16CharacterBoundary(std::string_view utf8, int64_t utf16Offset, bool roundUp) {
    return codePointsToUtf16(utf8, utf16ToCodePoints(utf8, std::max<int64_t>(utf16Offset, 0), roundUp));
}

int64_t toToolkitOffset(std::string_view utf8, int64_t utf16Offset, OffsetUnit unit, bool roundUp) {
    if (unit == OffsetUnit::utf16) return utf16CharacterBoundary(utf8, utf16Offset, roundUp);
    return utf16ToCodePoints(utf8, std::max<int64_t>(utf16Offset, 0), roundUp);
}

int64_t fromToolkitOffset(std::string_view utf8, int64_t toolkitOffset, OffsetUnit unit) {
    if (unit == OffsetUnit::utf16) return std::clamp<int64_t>(toolkitOffset, 0, utf16Length(utf8));
    return codePointsToUtf16(utf8, std::max<int64_t>(toolkitOffset, 0));
}

} // namespace quill::desktop
