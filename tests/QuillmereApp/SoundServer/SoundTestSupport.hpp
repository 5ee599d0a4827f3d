#pragma once
#include <filesystem>
#include <memory>
#include <vector>

#include "Platform/Sound/SoundServer.hpp"

namespace soundtest {

// A stereo 48 kHz float WAV holding a sine tone in both channels.
void writeToneFile(const std::filesystem::path& file, double hz, double amplitude, double seconds);
// Mono samples of an audio file (the first channel) and its rate.
std::vector<float> readMono(const std::filesystem::path& file, double* rate = nullptr);
// Number of 20 ms windows whose power at `hz` (Goertzel) shows the tone.
int toneWindows(const std::vector<float>& samples, double rate, double hz);
// Connects a client to the test's server and waits until its snapshot is complete.
std::shared_ptr<quill::sound::SoundServer> connectedServer();
// Waits (bounded) until the server has a record stream of ours.
bool waitForRecordStream();

} // namespace soundtest
