#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Brooksound/Diarization/KMeansClustering.hpp"
#include "Brooksound/Diarization/OfflineDiarizationRecords.hpp"
#include "Brooksound/Diarization/OfflineDiarizerConfig.hpp"
#include "Brooksound/Diarization/PLDATransform.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/Signposter.hpp"

namespace brooksound {

// Variational Bayes refinement of a recording's speaker clustering over the PLDA features of its
// embeddings, started from the agglomerative labels.
struct VBxClustering {
    OfflineDiarizerConfig config;
    PLDATransform pldaTransform;
    AppLogger logger{"OfflineVBx"};
    Signposter signposter{kDiarizationSignpostSubsystem, kPointsOfInterestCategory};

    struct Iterations {
        std::vector<double> gamma;  // T × S, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };

    // Never throws. Ragged feature rows, more labels than rows or a negative iteration count are
    // refused with an error line and the empty result.
    VBxOutput cluster(const std::vector<std::vector<double>>& features, const std::vector<int64_t>& labels) const;

    // X is T × D and the initial gamma T × S, both row-major. Throws ASRError::processingFailed when a
    // size does not fit the 32-bit sizes of BLAS or the buffers do not match the sizes.
    static Iterations runVBx(std::span<const double> X, int64_t T, int64_t D, std::span<const double> Phi,
                             std::span<const double> initialGamma, int64_t S, int64_t maxIterations, double tolerance,
                             double Fa, double Fb, double sharpness);

    // Re-clusters the points with K-means to the nearest bound when the speaker count lies outside them.
    static VBxOutput enforceSpeakerBounds(VBxOutput output, const std::vector<std::vector<double>>& points,
                                          const std::optional<SpeakerCountConstraints>& constraints);
};

} // namespace brooksound
