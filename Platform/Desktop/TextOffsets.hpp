#pragma once
#include <cstdint>
#include <string_view>

// Offsets into UTF-8 text counted in UTF-16 units or in code points. Accessibility bridges count
// differently per toolkit; callers above count UTF-16 units.
namespace quill::desktop {

enum class OffsetUnit { utf16, codePoint };

int64_t utf16Length(std::string_view utf8);
int64_t codePointLength(std::string_view utf8);

// Converts an offset; out-of-range offsets are clamped to the text. A UTF-16 offset inside a surrogate
// pair counts as the pair's start (`roundUp` false) or its end (`roundUp` true).
int64_t utf16ToCodePoints(std::string_view utf8, int64_t utf16Offset, bool roundUp = false);
int64_t codePointsToUtf16(std::string_view utf8, int64_t codePointOffset);

// Moves a UTF-16 offset that falls inside a surrogate pair to a pair boundary.
int64_t utf16CharacterBoundary(std::string_view utf8, int64_t utf16Offset, bool roundUp);

// Between the caller's UTF-16 units and a toolkit's unit.
int64_t toToolkitOffset(std::string_view utf8, int64_t utf16Offset, OffsetUnit unit, bool roundUp = false);
int64_t fromToolkitOffset(std::string_view utf8, int64_t toolkitOffset, OffsetUnit unit);

} // namespace quill::desktop
