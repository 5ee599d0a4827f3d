#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Files of a PocketTTS language pack written by tests: safetensors voices, float files, a tokenizer.
namespace brooksound::pocket_test {

using Bytes = std::vector<uint8_t>;

// A safetensors file: 8-byte little-endian header length, the header text, then the data.
Bytes safetensors(const std::string& header, const Bytes& data = {});
Bytes floatBytes(const std::vector<float>& values);
Bytes int64Bytes(int64_t value);
void writeFile(const std::filesystem::path& file, const Bytes& bytes);
Bytes readBytes(const std::filesystem::path& file);

// A voice of `layers` layers with T cache positions; cache values are layer * 1000 + index, offsets
// 100 + layer unless one offset for every layer is given.
Bytes voiceFile(int layers, int64_t positions, std::optional<int64_t> offset = std::nullopt);

// A SentencePiece model whose pieces are the given texts (score -1 each) plus the 256 byte pieces.
Bytes sentencePieceModel(const std::vector<std::string>& pieces);

}  // namespace brooksound::pocket_test
