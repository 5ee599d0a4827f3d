#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Shared by the model download and cache tests.
namespace quill::testing {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline const std::string kVadRepo = "Brookworks/silero-vad-coreml";
inline const std::string kVadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

} // namespace quill::testing
