#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Small helpers of the tiny families' program texts.
namespace streamtest {

inline std::string n(int64_t v) { return std::to_string(v); }

inline std::string ints(const std::vector<int>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + n(v[i]);
    return s;
}

// The model cache's completeness check looks for this file in every compiled model folder.
inline void markCompiled(const std::filesystem::path& folder) { std::ofstream(folder / "coremldata.bin") << "tiny"; }

}  // namespace streamtest
