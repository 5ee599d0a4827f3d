#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/Streaming/StreamingModel.hpp"
#include "Brooksound/ASR/Streaming/Tokenizer.hpp"
#include "Brooksound/ASR/Streaming/UnifiedConfig.hpp"
#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// The models of one unified folder, loaded off the recognizer's actor.
struct UnifiedLoadedModels {
    StreamingModelPtr encoder, decoder, jointDecision;
    std::shared_ptr<const Tokenizer> tokenizer;
};

inline constexpr const char* kUnifiedDecoderFile = "parakeet_unified_decoder";
inline constexpr const char* kUnifiedJointFile = "parakeet_unified_joint_decision_single_step";

// Loads the encoder `encoderFile` (a ".mlmodelc" name), the decoder, the joint decision network and the
// vocabulary. An int8 encoder that fails to load logs the fp16 hint before the error is thrown.
UnifiedLoadedModels loadUnifiedFolder(const std::filesystem::path& directory, const std::string& encoderFile,
                                      UnifiedEncoderPrecision precision,
                                      const quill::ml::MLModelConfiguration& configuration,
                                      const StreamingModelWrapper& wrapper, const AppLogger& logger);

// <root or the default models folder>/<the unified repository's folder>.
std::filesystem::path unifiedModelDirectory(const std::filesystem::path& modelsRoot);

// Downloads what is missing into the models root, then runs `load` on the model directory (on a
// thread of its own; cancelling the caller cancels the download).
asio::awaitable<UnifiedLoadedModels> downloadAndLoadUnified(
    std::optional<std::filesystem::path> modelsRoot, NameSet requiredFiles, std::optional<std::string> variant,
    ProgressHandler progress, std::optional<HubSession> session,
    std::function<UnifiedLoadedModels(const std::filesystem::path&)> load);

// Token timings of emitted (token, frame, prob) records: 80 ms per frame, each previous end clamped to
// the next start; the last end clamped to the duration when given. Ids without a piece are skipped.
struct UnifiedTokenRecord {
    int token = 0;
    int frame = 0;
    float confidence = 0;
};
std::vector<TokenTiming> makeUnifiedTokenTimings(const std::vector<UnifiedTokenRecord>& records, const Tokenizer& tokenizer,
                                                 std::optional<double> duration, double frameSeconds);
// Appends one timing with the previous end clamped to its start.
void appendClampedTiming(std::vector<TokenTiming>& timings, TokenTiming timing);

}  // namespace brooksound
