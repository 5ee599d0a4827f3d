#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Sound/RecordStream.hpp"
#include "Platform/Sound/SoundServer.hpp"

namespace quillmere {

// Records a source (the default input when none is named) at 16 kHz mono 16-bit into a file (the server
// converts) with a level meter. The file is created private (0600, never an existing one) before the
// encoder opens it.
class MeteredAudioRecorder {
public:
    // Throws the file or audio layer's error when the file cannot be made.
    MeteredAudioRecorder(std::shared_ptr<quill::sound::SoundServer> server, const std::filesystem::path& file,
                         std::optional<std::string> source = std::nullopt);
    ~MeteredAudioRecorder();
    MeteredAudioRecorder(const MeteredAudioRecorder&) = delete;
    MeteredAudioRecorder& operator=(const MeteredAudioRecorder&) = delete;

    // Starts recording without waiting for the server; false when it cannot start.
    bool record();
    // Ends the recording and completes the file (what arrived stays in it).
    void stop();
    // Average power in dB full scale of what arrived since the previous reading (-160 for silence);
    // the previous value when nothing arrived meanwhile.
    double averagePowerDecibels();

    const std::filesystem::path& file() const { return file_; }

private:
    void append(const int16_t* samples, uint32_t frames);

    std::filesystem::path file_;
    std::unique_ptr<quill::sound::RecordStream> stream_;
    std::mutex mutex_; // the writer and the meter, touched by the server's thread
    std::optional<quill::audio::AudioFileWriter> writer_;
    std::optional<quill::audio::AudioBuffer> block_; // reused for every piece the server sends
    double sumOfSquares_ = 0;
    uint64_t sampleCount_ = 0;
    double lastPower_ = -160;
};

// The recorders' meter scale: -50 dB and below give 0, 0 dB and above 1, linear between.
double normalizedMeterLevel(double averagePowerDecibels);

} // namespace quillmere
