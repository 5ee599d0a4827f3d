#include "MandarinFixtures.hpp"

#include <fstream>
#include <stdexcept>

#include "Support/MLProgramWriter.hpp"

namespace zhtest {

namespace {

void appendReadings(std::string& out, const std::vector<std::string>& readings) {
    out += char(readings.size());
    for (const auto& r : readings) {
        out += char(r.size());
        out += r;
    }
}

} // namespace

std::string singlesBytes(const SinglesRecords& records) {
    std::string out;
    for (const auto& [codePoint, readings] : records) {
        for (int k = 0; k < 4; ++k) out += char((codePoint >> (8 * k)) & 0xFF);
        appendReadings(out, readings);
    }
    return out;
}

std::string phrasesBytes(const PhraseRecords& records) {
    std::string out;
    for (const auto& [key, readings] : records) {
        out += char(key.size() & 0xFF);
        out += char(key.size() >> 8);
        out += key;
        appendReadings(out, readings);
    }
    return out;
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void writeTinyG2pw(const std::filesystem::path& modelFolder, int maxLength, int labelCount,
                   const std::vector<float>& table, const std::string& logitsType, const std::string& outputName) {
    using quill::testing::MLProgramWriter;
    MLProgramWriter w;
    const std::string L = std::to_string(labelCount);
    const std::string T = std::to_string(maxLength);
    std::string body = w.constBlob("table", "fp32", {maxLength, labelCount}, table);
    const std::string gathered = logitsType == "fp32" ? outputName : std::string("scores32");
    body += "        tensor<fp32, [1, " + L + "]> " + gathered +
            " = gather(x = table, indices = target_position, axis = int32(0))[name = string(\"" + gathered + "\")];\n";
    if (logitsType != "fp32")
        body += "        tensor<" + logitsType + ", [1, " + L + "]> " + outputName + " = cast(x = " + gathered +
                ", dtype = string(\"" + logitsType + "\"))[name = string(\"" + outputName + "\")];\n";
    w.setProgram(MLProgramWriter::program("tensor<int32, [1, " + T + "]> input_ids, tensor<int32, [1, " + T +
                                              "]> attention_mask, tensor<int32, [1, " + T +
                                              "]> token_type_ids, tensor<int32, [1]> target_position",
                                          body, outputName));
    w.write(modelFolder);
}

LogCapture::LogCapture(std::string c)
    : category(std::move(c)), savedLevel(brooksound::AppLogger::minimumLevel()),
      savedType(quill::UnifiedLog::minimumEnabledType()) {
    brooksound::AppLogger::setMinimumLevel(brooksound::AppLogger::Level::debug);
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
    quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& record) {
        std::lock_guard lock(mutex);
        records.push_back(record);
    });
}

LogCapture::~LogCapture() {
    quill::UnifiedLog::setSinkForTesting(nullptr);
    quill::UnifiedLog::setMinimumEnabledType(savedType);
    brooksound::AppLogger::setMinimumLevel(savedLevel);
}

bool LogCapture::contains(const std::string& message) {
    std::lock_guard lock(mutex);
    for (const auto& r : records)
        if (r.message == message && r.category == category) return true;
    return false;
}

std::vector<std::string> LogCapture::messages() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& r : records)
        if (r.category == category) out.push_back(r.message);
    return out;
}

} // namespace zhtest
