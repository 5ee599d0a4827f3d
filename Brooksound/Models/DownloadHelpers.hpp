#pragma once
#include <exception>
#include <string>

// Small helpers shared by the model cache, the file download and the retry policy.
namespace brooksound {

// The error wrapped inside `error` by std::throw_with_nested, or null when there is none.
std::exception_ptr nestedError(const std::exception& error);

// Strips std::isspace characters from both ends.
std::string trimWhitespace(const std::string& s);

// True when the bytes are well-formed UTF-8 by lead and continuation byte shape.
bool isValidUtf8(const std::string& s);

} // namespace brooksound
