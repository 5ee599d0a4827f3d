#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

namespace brooksound {

// A number with a fixed count of decimals, as the diarizers' log lines write durations.
inline std::string fixedDecimals(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The compiled model folder for a local model path. Model packages need the platform's compiler, which
// does not exist here: a "<name>.mlpackage" without its "<name>.mlmodelc" fails with makeError's error
// naming the missing compiled folder.
template <class MakeError>
std::filesystem::path compiledModelFolder(const std::filesystem::path& path, MakeError makeError) {
    std::filesystem::path compiled = path, package = path;
    if (path.extension() == ".mlpackage") compiled.replace_extension(".mlmodelc");
    else package.replace_extension(".mlpackage");
    if (std::filesystem::exists(compiled)) return compiled;
    if (std::filesystem::exists(package))
        throw makeError("compiled model not found: " + compiled.filename().string() + " (only " +
                        package.filename().string() + " is present, and packages are not compiled here)");
    return compiled;
}

}  // namespace brooksound
