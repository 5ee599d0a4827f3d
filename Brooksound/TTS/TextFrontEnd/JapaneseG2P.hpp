#pragma once
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/TTS/TextFrontEnd/JapaneseTokenizer.hpp"
#include "Platform/Concurrency/Actor.hpp"

namespace brooksound {

// The Japanese text front end: a tokenizer over the dictionary files of an asset folder and the word list
// "ja_words.txt", converting through JapaneseCutlet. Immutable after construction.
class JapaneseG2P : public quill::Actor {
public:
    // Loads "sys.dic", "unk.dic", "char.bin", "matrix.bin" and "ja_words.txt" from the folder. Throws
    // KokoroAneError::modelNotLoaded for a failed dictionary check or a word list that is not UTF-8, and the
    // file system's error for an unreadable file.
    explicit JapaneseG2P(const std::filesystem::path& assetFolder);

    // Throws KokoroAneError::inputProcessingFailed for blank text and for text that gives no phonemes.
    asio::awaitable<std::string> phonemize(std::string text);
    // The same conversion, synchronously, for callers that already serialize their use.
    std::string phonemizeNow(const std::string& text) const;

    const std::set<std::string>& dictionaryWords() const { return dictionaryWords_; }

    // The lines of a word list: split at every newline, each trimmed of horizontal white space, blank lines
    // dropped.
    static std::set<std::string> parseWordList(const std::string& text);

private:
    JapaneseTokenizer tokenizer_;
    std::set<std::string> dictionaryWords_;
};

// Checks one downloaded asset file by its name; throws KokoroAneError::modelNotLoaded with the check's message.
void validateJapaneseG2PAsset(const std::string& name, const std::filesystem::path& file);

} // namespace brooksound
