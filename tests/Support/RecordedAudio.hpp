#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quill::testing {

// The first channel of an audio file as floats, with its rate and length.
struct DecodedAudio {
    double seconds = 0;
    double rate = 0;
    std::vector<float> mono;
};

DecodedAudio decodeAudioFile(const std::filesystem::path& file);

// The loudest 100 ms window, in dBFS (-200 for silence or no audio).
double loudestWindowDecibels(const DecodedAudio& audio);

// The bytes of the uploaded file part of a multipart form body ("" when it has none).
std::string multipartFilePart(const std::string& body);

} // namespace quill::testing
