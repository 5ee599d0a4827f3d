#pragma once
#include <cstdint>
#include <vector>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/Signposter.hpp"

namespace brooksound {

// Agglomerative clustering of the speaker embeddings of a recording: centroid linkage over
// unit-length embeddings, cut at a distance threshold in [0, 2]. Never throws; failures are logged
// and give one cluster per embedding.
struct AHCClustering {
    AppLogger logger{"OfflineAHC"};
    Signposter signposter{kDiarizationSignpostSubsystem, kPointsOfInterestCategory};

    // Labels dense from 0 in order of first appearance.
    std::vector<int64_t> cluster(const std::vector<std::vector<double>>& embeddings, double threshold) const;

    // Per group (the chunk index of each row), a one-to-one pairing of its rows with clusters (columns)
    // at the largest total score; -2 where a row is left without a cluster.
    static std::vector<int64_t> constrainedAssignment(const std::vector<std::vector<double>>& scores,
                                                      const std::vector<int64_t>& groups);

    // Cuts a linkage tree (n − 1 rows of four values) at t and numbers the clusters by first appearance.
    static std::vector<int64_t> cutTree(const std::vector<double>& linkage, int64_t n, double t);
};

} // namespace brooksound
