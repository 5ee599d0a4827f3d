#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinG2P.hpp"

// The Kokoro engine's Mandarin phoneme path: builds the Mandarin front end from a voice bundle's files and
// turns text into the bopomofo tokens its Mandarin voices read.
namespace brooksound {

struct KokoroAneMandarin {
    // The dictionary from `assetsFolder` ("pinyin_single.bin", "pinyin_phrases.bin"; its errors are thrown), the
    // HMM tables from the same folder and the polyphone model from `g2pwFolder` ("vocab.txt",
    // "POLYPHONIC_CHARS.txt", "g2pw.mlmodelc", 512 tokens). Missing or broken HMM tables or polyphone files are
    // logged and the front end runs without them.
    static MandarinG2P loadFrontEnd(const std::filesystem::path& assetsFolder, const std::filesystem::path& g2pwFolder,
                                    const MandarinCustomLexicon& customLexicon = MandarinCustomLexicon::empty());

    // The polyphone model of a folder; any failure throws.
    static std::shared_ptr<MandarinG2pwModel> loadPolyphoneModel(const std::filesystem::path& g2pwFolder);

    // The text through the "zh" normalization grammars, then the front end; absent when the text holds no Chinese
    // character (the engine reads it another way).
    static asio::awaitable<std::optional<std::string>> phonemes(const MandarinG2P& frontEnd, std::string text);
};

} // namespace brooksound
