#include "Brooksound/Models/Repo.hpp"

namespace brooksound {
namespace {

struct RepoRow {
    const char* repository; // name of the hub repository, after the owner
    const char* subModel;   // path beyond it in the raw value, or nullptr
    const char* subPath;    // folder inside the repository, or nullptr
    const char* folder;     // cache folder, or nullptr: the name without "-coreml"
};

// Index = enumeration value.
constexpr RepoRow kRows[kRepoCount] = {
    {"zel-s1-forms-coreml", nullptr, nullptr, nullptr},
    {"silero-vad-coreml", nullptr, nullptr, nullptr},
    {"localvqe-coreml", nullptr, nullptr, nullptr},
    {"parakeet-tdt-0.6b-v3-coreml", nullptr, nullptr, nullptr},
    {"parakeet-redux-coreml", nullptr, nullptr, nullptr},
    {"parakeet-ultra-coreml", nullptr, nullptr, nullptr},
    {"quaver-2-coreml", nullptr, nullptr, nullptr},
    {"parakeet-tdt-0.6b-v2-coreml", nullptr, nullptr, nullptr},
    {"parakeet-ctc-110m-coreml", nullptr, nullptr, "parakeet-ctc-110m-coreml"},
    {"parakeet-ctc-0.6b-coreml", nullptr, nullptr, "parakeet-ctc-0.6b-coreml"},
    {"sensevoice-small-coreml", nullptr, nullptr, nullptr},
    {"campplus-coreml", nullptr, nullptr, nullptr},
    {"fsmn-vad-coreml", nullptr, nullptr, nullptr},
    {"paraformer-large-zh-coreml", nullptr, nullptr, nullptr},
    {"parakeet-0.6b-ja-coreml", nullptr, nullptr, "parakeet-ja"},
    {"parakeet-realtime-eou-120m-coreml", "160ms", "160ms", "parakeet-eou-streaming/160ms"},
    {"parakeet-realtime-eou-120m-coreml", "320ms", "320ms", "parakeet-eou-streaming/320ms"},
    {"parakeet-realtime-eou-120m-coreml", "1280ms", "1280ms", "parakeet-eou-streaming/1280ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml", "2240ms", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml", "1120ms", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml", "560ms", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {"parakeet-unified-en-0.6b-coreml", nullptr, nullptr, nullptr},
    {"Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr, nullptr, "nemotron-multilingual"},
    {"speaker-diarization-coreml", nullptr, nullptr, nullptr},
    {"kokoro-82m-coreml", nullptr, nullptr, "kokoro"},
    {"kokoro-82m-coreml", "ANE", "ANE", "kokoro-82m-coreml/ANE"},
    {"kokoro-82m-coreml", "ANE-zh", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {"kokoro-82m-coreml", "ANE-ja", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {"diar-streaming-sortformer-coreml", nullptr, nullptr, "sortformer"},
    {"nemotron-3-diarization-coreml", nullptr, nullptr, nullptr},
    {"ls-eend-coreml", "optimized/ami", "optimized/ami", "ls-eend/ami"},
    {"ls-eend-coreml", "optimized/ch", "optimized/ch", "ls-eend/ch"},
    {"ls-eend-coreml", "optimized/dih2", "optimized/dih2", "ls-eend/dih2"},
    {"ls-eend-coreml", "optimized/dih3", "optimized/dih3", "ls-eend/dih3"},
    {"pocket-tts-coreml", nullptr, nullptr, nullptr},
    {"charsiu-g2p-byt5-coreml", nullptr, nullptr, nullptr},
    {"parakeet-tdt-ctc-110m-coreml", nullptr, nullptr, "parakeet-tdt-ctc-110m"},
    {"cohere-transcribe-03-2026-coreml", "q8", "q8", "cohere-transcribe/q8"},
    {"canary-1b-v2-coreml", nullptr, nullptr, nullptr},
    {"StyleTTS-2-coreml", "iteration_3/compiled", "iteration_3/compiled", "styletts2"},
    {"supertonic-3-coreml", nullptr, nullptr, "supertonic-3"},
    {"neutts-2e-coreml", nullptr, nullptr, nullptr},
    {"luxtts-coreml", nullptr, nullptr, nullptr},
    {"cadenza-v2-coreml", "micro", "micro", "cadenza-v2-coreml/micro"},
    {"cadenza-v2-coreml", "nano", "nano", "cadenza-v2-coreml/nano"},
    {"chatterbox-multilingual-coreml", nullptr, nullptr, nullptr},
    {"chatterbox-nano-coreml", nullptr, nullptr, nullptr},
};

const RepoRow& row(Repo repo) { return kRows[static_cast<std::size_t>(repo)]; }

std::string removeAll(std::string text, std::string_view what) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) text.erase(pos, what.size());
    return text;
}

} // namespace

const std::array<Repo, kRepoCount>& allRepos() {
    static const std::array<Repo, kRepoCount> all = [] {
        std::array<Repo, kRepoCount> a{};
        for (std::size_t i = 0; i < kRepoCount; ++i) a[i] = static_cast<Repo>(i);
        return a;
    }();
    return all;
}

std::string repoName(Repo repo) {
    const auto& r = row(repo);
    std::string name = r.repository;
    if (r.subModel) name += std::string("/") + r.subModel;
    return name;
}

std::string repoRawValue(Repo repo) { return std::string(kRepoOwner) + "/" + repoName(repo); }

std::string repoRepositoryId(Repo repo) { return std::string(kRepoOwner) + "/" + row(repo).repository; }

std::optional<std::string> repoSubPath(Repo repo) {
    const auto& r = row(repo);
    if (!r.subPath) return std::nullopt;
    return std::string(r.subPath);
}

std::string repoFolderName(Repo repo) {
    const auto& r = row(repo);
    if (r.folder) return r.folder;
    return removeAll(repoName(repo), "-coreml");
}

std::string repoDefaultRevision(Repo repo) { return repo == Repo::diarizer ? kDiarizerPinnedRevision : "main"; }

std::optional<Repo> repoFromRawValue(std::string_view rawValue) {
    for (Repo repo : allRepos())
        if (repoRawValue(repo) == rawValue) return repo;
    return std::nullopt;
}

const std::array<ParakeetEncoderPrecision, 3>& allParakeetEncoderPrecisions() {
    static const std::array<ParakeetEncoderPrecision, 3> all = {ParakeetEncoderPrecision::int8,
                                                                ParakeetEncoderPrecision::int8V2,
                                                                ParakeetEncoderPrecision::int4};
    return all;
}

std::string rawValue(ParakeetEncoderPrecision precision) {
    switch (precision) {
    case ParakeetEncoderPrecision::int8: return "int8";
    case ParakeetEncoderPrecision::int8V2: return "int8-v2";
    case ParakeetEncoderPrecision::int4: return "int4";
    }
    return "int8";
}

std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text) {
    for (auto p : allParakeetEncoderPrecisions())
        if (rawValue(p) == text) return p;
    return std::nullopt;
}

} // namespace brooksound
