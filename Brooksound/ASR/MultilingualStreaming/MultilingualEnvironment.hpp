#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Vocabulary/ContextBiasingConstants.hpp"
#include "Platform/MLRuntime/MLModelDescription.hpp"

// Environment switches of the multilingual streaming recognizer.
namespace brooksound::MultilingualEnvironment {

using Environment = ContextBiasingConstants::Environment;

// "CPU"/"CPU_ONLY", "CPU_AND_GPU", "ALL", "CPU_AND_NE" in any case give a fresh configuration with those
// units (logged); anything else set gives `base` with a warning; unset gives `base` silently.
quill::ml::MLModelConfiguration computeUnitsFromEnvironment(const std::string& key,
                                                            const quill::ml::MLModelConfiguration& base,
                                                            const AppLogger& logger,
                                                            const Environment& env = ContextBiasingConstants::processEnvironment());

// "0", "false", "no" in any case; nothing else (not even "").
bool isExplicitlyDisabledValue(const std::optional<std::string>& value);

// A whole-string float in the C locale (no leading white space, nothing left over).
std::optional<float> parseStrictFloat(const std::string& text);

float vadRmsThresholdFromEnvironment(const Environment& env);
int64_t vadHangoverChunksFromEnvironment(const Environment& env);
float rescueRmsThresholdFromEnvironment(const Environment& env);
bool blankRescueEnabledFromEnvironment(const Environment& env);
bool biasLogEnabledFromEnvironment(const Environment& env);

// The once-per-process switches together.
struct ProcessSettings {
    float vadThreshold = 0;
    int64_t vadHangover = 2;
    float rescueThreshold = 0.0025f;
    bool rescueEnabled = true;
    bool biasLog = false;

    static ProcessSettings fromEnvironment(const Environment& env);
    // Computed on first use, then fixed.
    static const ProcessSettings& process();
    bool rescueActive() const { return rescueEnabled && rescueThreshold > 0; }
};

// Per-chunk switches, read at use from the process environment.
bool smartSpeculativeAllowed();
bool tripleStageDisabled();
bool tokenPreallocDisabled();

}  // namespace brooksound::MultilingualEnvironment
