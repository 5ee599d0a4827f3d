#pragma once
#include <filesystem>
#include <set>
#include <string>

#include "../../Models/FakeHub.hpp"
#include "TinyKokoroFamily.hpp"

// A fake hub serving the repository "Brookworks/kokoro-82m-coreml" the way the engine reads it: the three variant
// folders ("ANE", "ANE-zh", "ANE-ja") with the tiny family, "vocab.json" and default voices, the front-end assets,
// and the top-level lexicon caches and G2P models.
namespace kokorotest {

struct KokoroHubOptions {
    TinyFamilyOptions family;
    bool withEnglishLexicon = true;
    // Voices served as raw files under each folder ("<name>.bin" or "voices/<name>.bin").
    std::set<std::string> rawVoices{"af_heart", "ef_dora", "ff_siwis", "zf_001", "jf_alpha"};
};

class KokoroHub {
public:
    explicit KokoroHub(const KokoroHubOptions& options = {});
    std::string baseURL() const { return hub.baseURL(); }
    // Every file below `folder`, at `prefix` + its relative path.
    void publishFolder(const std::filesystem::path& folder, const std::string& prefix);
    void publish(const std::string& path, const std::string& content);
    void remove(const std::string& path);
    // Requests whose target holds the text.
    std::size_t requests(const std::string& needle = "") const { return hub.requestsFor(needle).size(); }

    quill::testing::FakeHub hub;
};

// The English lexicon cache fixture ("hello", "world", letters) in the format of the lexicon cache files.
std::string englishLexiconJson();

} // namespace kokorotest
