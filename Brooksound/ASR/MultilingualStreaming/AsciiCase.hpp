#pragma once
#include <string>

namespace brooksound {

// Language codes and switch values are ASCII: their case is changed letter by letter.
inline std::string asciiLowercased(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}
inline std::string asciiUppercased(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace brooksound
