#include "Brooksound/Diarization/OptimalAssignment.hpp"

#include <cmath>
#include <limits>

#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {
namespace {

const AppLogger& assignmentLogger() {
    static const AppLogger logger("OptimalAssignment");
    return logger;
}

} // namespace

int64_t OptimalAssignment::largestSafeCost(int64_t size) {
    // A potential is a sum of at most 2(n + 1) reduced costs, each bounded by twice the largest cost.
    if (size <= 0) return infinity / 4;
    return infinity / (4 * (size + 1));
}

std::vector<int64_t> OptimalAssignment::solve(std::span<const int64_t> costs, int64_t size) {
    if (size <= 0) return {};
    const auto n = size_t(size);
    if (n > (size_t(1) << 31) || costs.size() / n != n || costs.size() % n != 0) {
        assignmentLogger().error("Assignment cost list holds " + std::to_string(costs.size()) +
                                 " values, not " + std::to_string(size) + " x " + std::to_string(size) +
                                 "; no assignment made");
        return std::vector<int64_t>(n, -1);
    }
    const int64_t limit = largestSafeCost(size);
    for (int64_t c : costs) {
        if (c > limit || c < -limit) {
            assignmentLogger().error("Assignment cost " + std::to_string(c) + " exceeds the supported magnitude " +
                                     std::to_string(limit) + "; no assignment made");
            return std::vector<int64_t>(n, -1);
        }
    }
    auto cost = [&](size_t i, size_t j) { return costs[(i - 1) * n + (j - 1)]; };
    std::vector<int64_t> u(n + 1, 0), v(n + 1, 0);
    std::vector<size_t> p(n + 1, 0), way(n + 1, 0);
    std::vector<int64_t> minv(n + 1);
    std::vector<char> used(n + 1);
    for (size_t i = 1; i <= n; ++i) {
        p[0] = i;
        size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), infinity);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const size_t i0 = p[j0];
            int64_t delta = infinity;
            size_t j1 = 0;
            for (size_t j = 1; j <= n; ++j) {
                if (used[j]) continue;
                const int64_t cur = cost(i0, j) - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (size_t j = 0; j <= n; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        do {
            const size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<int64_t> result(n, -1);
    for (size_t j = 1; j <= n; ++j)
        if (p[j] != 0) result[p[j] - 1] = int64_t(j - 1);
    return result;
}

std::vector<int64_t> OptimalAssignment::maximizeScores(const std::vector<std::vector<double>>& scores) {
    const size_t r = scores.size();
    if (r == 0) return {};
    const size_t c = scores.front().size();
    if (c == 0) return std::vector<int64_t>(r, -1);
    for (size_t i = 1; i < r; ++i) {
        if (scores[i].size() != c) {
            assignmentLogger().error("Score row " + std::to_string(i) + " holds " + std::to_string(scores[i].size()) +
                                     " values, not " + std::to_string(c) + "; no assignment made");
            return std::vector<int64_t>(r, -1);
        }
    }
    bool anyFinite = false;
    double best = 0, worst = 0;
    for (const auto& row : scores) {
        for (double value : row) {
            if (!std::isfinite(value)) continue;
            if (!anyFinite) {
                best = worst = value;
                anyFinite = true;
            } else {
                best = std::max(best, value);
                worst = std::min(worst, value);
            }
        }
    }
    const double top = anyFinite ? best : 0.0;
    const double fill = anyFinite ? worst - 1.0 : -1.0;
    const size_t n = std::max(r, c);
    // The widest cost is that of the fill value; it must stay an exact, safe integer.
    const double widest = (top - fill) * 1'000'000.0;
    if (!std::isfinite(widest) || widest > double(largestSafeCost(int64_t(n)))) {
        assignmentLogger().error("Scores span too wide a range for exact assignment; no assignment made");
        return std::vector<int64_t>(r, -1);
    }
    std::vector<int64_t> costs(n * n, 0);
    for (size_t i = 0; i < r; ++i) {
        for (size_t j = 0; j < c; ++j) {
            const double value = std::isfinite(scores[i][j]) ? scores[i][j] : fill;
            costs[i * n + j] = int64_t(std::llround((top - value) * 1'000'000.0));
        }
    }
    const auto solved = solve(costs, int64_t(n));
    std::vector<int64_t> result(r, -1);
    for (size_t i = 0; i < r; ++i)
        if (solved[i] >= 0 && size_t(solved[i]) < c) result[i] = solved[i];
    return result;
}

} // namespace brooksound
