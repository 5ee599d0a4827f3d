#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Log/UnifiedLog.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

// Small Mandarin data files written the way the voice bundles lay them out, and a tiny polyphone model.
namespace zhtest {

using SinglesRecords = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
using PhraseRecords = std::vector<std::pair<std::string, std::vector<std::string>>>;

// "pinyin_single.bin" / "pinyin_phrases.bin" records, in the order given.
std::string singlesBytes(const SinglesRecords& records);
std::string phrasesBytes(const PhraseRecords& records);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// The polyphone model: "logits" [1, labelCount] is row target_position of `table` ([maxLength, labelCount],
// row-major), so each test chooses the scores per token position. `logitsType` "fp32" or "fp16"; `outputName`
// other than "logits" makes a model without that output.
void writeTinyG2pw(const std::filesystem::path& modelFolder, int maxLength, int labelCount,
                   const std::vector<float>& table, const std::string& logitsType = "fp32",
                   const std::string& outputName = "logits");

// Captures log entries of one category.
struct LogCapture {
    explicit LogCapture(std::string category);
    ~LogCapture();
    bool contains(const std::string& message);
    std::vector<std::string> messages();

    std::string category;
    std::mutex mutex;
    std::vector<quill::LogRecord> records;
    brooksound::AppLogger::Level savedLevel;
    quill::LogType savedType;
};

} // namespace zhtest
