#include "Support/RecordedAudio.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Audio/AudioFileReader.hpp"

namespace quill::testing {

DecodedAudio decodeAudioFile(const std::filesystem::path& file) {
    quill::audio::AudioFileReader reader(file);
    const auto format = reader.processingFormat();
    DecodedAudio out;
    out.rate = format.sampleRate;
    out.seconds = double(reader.length()) / format.sampleRate;
    auto buffer = quill::audio::AudioBuffer::make(format, 16384);
    if (!buffer) return out;
    std::vector<float> block(16384);
    for (;;) {
        reader.read(*buffer, 16384);
        if (buffer->frameLength() == 0) break;
        buffer->copyChannelAsFloat(0, block.data());
        out.mono.insert(out.mono.end(), block.begin(), block.begin() + buffer->frameLength());
    }
    return out;
}

double loudestWindowDecibels(const DecodedAudio& audio) {
    const auto window = static_cast<std::size_t>(audio.rate / 10);
    double loudest = -200;
    for (std::size_t start = 0; window > 0 && start + window <= audio.mono.size(); start += window) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i) sum += double(audio.mono[i]) * audio.mono[i];
        const double rms = std::sqrt(sum / double(window));
        loudest = std::max(loudest, 20 * std::log10(std::max(rms, 1e-10)));
    }
    return loudest;
}

std::string multipartFilePart(const std::string& body) {
    const auto name = body.find("filename=");
    if (name == std::string::npos) return {};
    const auto start = body.find("\r\n\r\n", name);
    if (start == std::string::npos) return {};
    const auto boundaryLine = body.substr(0, body.find("\r\n"));
    const auto end = body.find("\r\n" + boundaryLine, start + 4);
    return body.substr(start + 4, end == std::string::npos ? std::string::npos : end - start - 4);
}

} // namespace quill::testing
