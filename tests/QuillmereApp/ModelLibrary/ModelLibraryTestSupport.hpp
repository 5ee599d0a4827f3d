#pragma once
#include <optional>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "QuillmereApp/Models/ModelDescriptor.hpp"

namespace modellibtest {

// Name order is pinned to one locale so the tests read the same everywhere.
inline void pinLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
}

inline quillmere::ModelDescriptor model(std::string id, std::string name = "", quillmere::ModelUseCase useCase = quillmere::ModelUseCase::general,
                                        std::vector<std::string> languages = {"en"}, std::string engine = "other",
                                        std::optional<int64_t> size = std::nullopt) {
    quillmere::ModelDescriptor d;
    d.id = std::move(id);
    d.name = name.empty() ? d.id : std::move(name);
    d.engineID = std::move(engine);
    d.version = "1";
    d.source = "hub";
    for (const auto& l : languages) d.languages.emplace_back(l);
    d.useCase = useCase;
    d.sizeBytes = size;
    return d;
}

} // namespace modellibtest
