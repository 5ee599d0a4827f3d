#include "Brooksound/Diarization/AHCClustering.hpp"

#include <cmath>
#include <map>
#include <numeric>

#include "Brooksound/Audio/DecimalText.hpp"
#include "Brooksound/Diarization/AHCLinkage.hpp"
#include "Brooksound/Diarization/OptimalAssignment.hpp"

namespace brooksound {
namespace {

std::vector<int64_t> identityLabels(size_t n) {
    std::vector<int64_t> labels(n);
    std::iota(labels.begin(), labels.end(), int64_t(0));
    return labels;
}

} // namespace

std::vector<int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddings, double threshold) const {
    const size_t n = embeddings.size();
    if (n == 0) return {};
    const size_t d = embeddings.front().size();
    if (d == 0) return std::vector<int64_t>(n, 0);
    if (n == 1) return {0};
    Signposter::Scope interval(signposter, "Agglomerative Hierarchical Clustering");

    for (size_t i = 1; i < n; ++i) {
        if (embeddings[i].size() < d) {
            logger.error("Embedding " + std::to_string(i) + " holds " + std::to_string(embeddings[i].size()) +
                         " values, fewer than the first's " + std::to_string(d) + "; one cluster per embedding");
            return identityLabels(n);
        }
    }
    std::vector<double> matrix(n * d);
    for (size_t i = 0; i < n; ++i) {
        const double* source = embeddings[i].data();
        double* target = matrix.data() + i * d;
        double sumSquares = 0;
        for (size_t k = 0; k < d; ++k) sumSquares += source[k] * source[k];
        if (sumSquares > 0) {
            const double scale = 1.0 / std::sqrt(sumSquares);
            for (size_t k = 0; k < d; ++k) target[k] = source[k] * scale;
        } else if (std::isnan(sumSquares)) {
            // Keeps the row non-finite so that the linkage reports it.
            for (size_t k = 0; k < d; ++k) target[k] = source[k];
        } else {
            std::fill(target, target + d, 0.0);
        }
    }
    std::vector<double> linkage(4 * (n - 1));
    const int32_t status = ahcLinkage(matrix.data(), n, d, linkage.data(), linkage.size());
    if (status != 0) {
        logger.error("fastcluster failed with status " + std::to_string(status));
        return identityLabels(n);
    }

    double t = threshold;
    if (std::isnan(threshold)) {
        logger.warning("Clustering threshold is NaN; disabling AHC merging");
        t = 0;
    } else if (threshold < 0 || threshold > 2) {
        logger.warning("Clustering threshold " + shortestDecimal(threshold) + " outside [0, 2]; clamping");
        t = std::clamp(threshold, 0.0, 2.0);
    }
    return cutTree(linkage, int64_t(n), t);
}

std::vector<int64_t> AHCClustering::cutTree(const std::vector<double>& linkage, int64_t n, double t) {
    if (n <= 0) return {};
    const size_t points = size_t(n);
    const size_t nodes = 2 * points - 1;
    std::vector<int64_t> left(nodes, -1), right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    const size_t rows = std::min(points - 1, linkage.size() / 4);
    for (size_t i = 0; i < rows; ++i) {
        left[points + i] = int64_t(linkage[4 * i]);
        right[points + i] = int64_t(linkage[4 * i + 1]);
        height[points + i] = linkage[4 * i + 2];
    }
    std::vector<int64_t> raw(points, -1);
    int64_t nextCluster = 0;
    auto children = [&](int64_t node, auto&& visit) {
        for (int64_t child : {left[size_t(node)], right[size_t(node)]})
            if (child >= 0 && size_t(child) < nodes) visit(child);
    };
    std::vector<int64_t> stack;
    if (rows == points - 1) stack.push_back(int64_t(nodes - 1));
    while (!stack.empty()) {
        const int64_t node = stack.back();
        stack.pop_back();
        if (size_t(node) < points) {
            raw[size_t(node)] = nextCluster++;
            continue;
        }
        if (height[size_t(node)] <= t) {
            // The whole subtree is one cluster, whatever the heights beneath.
            const int64_t label = nextCluster++;
            std::vector<int64_t> inner{node};
            while (!inner.empty()) {
                const int64_t m = inner.back();
                inner.pop_back();
                if (size_t(m) < points) raw[size_t(m)] = label;
                else children(m, [&](int64_t c) { inner.push_back(c); });
            }
        } else {
            children(node, [&](int64_t c) { stack.push_back(c); });
        }
    }
    for (auto& label : raw)
        if (label < 0) label = nextCluster++;
    std::map<int64_t, int64_t> renumbered;
    std::vector<int64_t> labels(points);
    for (size_t i = 0; i < points; ++i) {
        auto [it, inserted] = renumbered.try_emplace(raw[i], int64_t(renumbered.size()));
        labels[i] = it->second;
    }
    return labels;
}

std::vector<int64_t> AHCClustering::constrainedAssignment(const std::vector<std::vector<double>>& scores,
                                                          const std::vector<int64_t>& groups) {
    std::vector<int64_t> result(scores.size(), -2);
    if (scores.size() != groups.size()) {
        AppLogger("OfflineAHC").error("Constrained assignment got " + std::to_string(scores.size()) + " score rows and " +
                                      std::to_string(groups.size()) + " group keys; nothing assigned");
        return result;
    }
    std::map<int64_t, std::vector<size_t>> members;
    for (size_t i = 0; i < groups.size(); ++i) members[groups[i]].push_back(i);
    for (const auto& [group, rows] : members) {
        std::vector<std::vector<double>> sub;
        sub.reserve(rows.size());
        for (size_t row : rows) sub.push_back(scores[row]);
        const auto columns = OptimalAssignment::maximizeScores(sub);
        for (size_t k = 0; k < rows.size(); ++k) result[rows[k]] = columns[k] < 0 ? -2 : columns[k];
    }
    return result;
}

} // namespace brooksound
