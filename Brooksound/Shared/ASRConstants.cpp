#include "Brooksound/Shared/ASRConstants.hpp"

#include <string_view>

namespace brooksound {

std::set<int> ASRConstants::punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary) {
    const std::string_view mark = wordBoundaryMark;
    std::set<int> ids;
    for (const auto& [id, piece] : vocabulary) {
        std::string_view rest = piece;
        if (rest.substr(0, mark.size()) == mark) {
            rest.remove_prefix(mark.size());
        } else if (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        if (sentenceEndingMarks.count(std::string(rest))) ids.insert(id);
    }
    return ids;
}

} // namespace brooksound
