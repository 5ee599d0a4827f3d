#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace programtest {

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty per-user folders under `dir` and the given display settings; the voice-activity model asked for
// at start-up comes from `hubURL` (on loopback).
inline std::map<std::string, std::string> programEnvironment(const std::filesystem::path& dir, const std::string& hubURL,
                                                             std::map<std::string, std::string> display) {
    display["HOME"] = (dir / "home").string();
    display["XDG_DATA_HOME"] = (dir / "data").string();
    display["XDG_CONFIG_HOME"] = (dir / "config").string();
    display["XDG_CACHE_HOME"] = (dir / "cache").string();
    display["MODEL_REGISTRY_URL"] = hubURL;
    return display;
}

} // namespace programtest
