#include "Brooksound/Diarization/AHCLinkage.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <vector>

namespace brooksound {
namespace {

struct nan_error {};

// Binary min-heap of node indices keyed by their candidate distance.
class NearestNeighborHeap {
public:
    NearestNeighborHeap(int32_t nodeCount, const double* keys) : position_(size_t(nodeCount), -1), keys_(keys) {}

    void build(int32_t first, int32_t last) {
        heap_.clear();
        for (int32_t x = first; x <= last; ++x) {
            position_[size_t(x)] = int32_t(heap_.size());
            heap_.push_back(x);
        }
        size_ = int32_t(heap_.size());
        for (int32_t p = size_ / 2 - 1; p >= 0; --p) siftDown(p);
    }

    int32_t top() const { return heap_[0]; }

    void remove(int32_t x) {
        --size_;
        const int32_t p = position_[size_t(x)];
        const int32_t last = heap_[size_t(size_)];
        if (last == x) return;
        heap_[size_t(p)] = last;
        position_[size_t(last)] = p;
        if (keys_[last] <= keys_[x]) siftUp(p);
        else siftDown(p);
    }

    // z takes x's place; its key must already hold its value.
    void replace(int32_t x, int32_t z) {
        const int32_t p = position_[size_t(x)];
        heap_[size_t(p)] = z;
        position_[size_t(z)] = p;
        if (keys_[z] <= keys_[x]) siftUp(p);
        else siftDown(p);
    }

    void increased(int32_t x) { siftDown(position_[size_t(x)]); }

private:
    double key(int32_t p) const { return keys_[heap_[size_t(p)]]; }
    void swapAt(int32_t a, int32_t b) {
        std::swap(heap_[size_t(a)], heap_[size_t(b)]);
        position_[size_t(heap_[size_t(a)])] = a;
        position_[size_t(heap_[size_t(b)])] = b;
    }
    void siftUp(int32_t p) {
        while (p > 0) {
            const int32_t parent = (p - 1) / 2;
            if (!(key(p) < key(parent))) return;
            swapAt(p, parent);
            p = parent;
        }
    }
    void siftDown(int32_t p) {
        for (;;) {
            const int32_t left = 2 * p + 1;
            if (left >= size_) return;
            const int32_t right = left + 1;
            if (!(key(left) < key(p))) {
                if (right >= size_ || key(p) <= key(right)) return;
                swapAt(p, right);
                p = right;
            } else if (right < size_ && key(right) < key(left)) {
                swapAt(p, right);
                p = right;
            } else {
                swapAt(p, left);
                p = left;
            }
        }
    }

    std::vector<int32_t> heap_;
    std::vector<int32_t> position_;
    const double* keys_;
    int32_t size_ = 0;
};

// Active nodes in index order; a successor of 0 marks a removed node.
class ActiveNodeList {
public:
    explicit ActiveNodeList(int32_t nodeCount) : successor_(size_t(nodeCount) + 1), predecessor_(size_t(nodeCount) + 1) {
        for (int32_t i = 0; i <= nodeCount; ++i) {
            successor_[size_t(i)] = i + 1;
            predecessor_[size_t(i)] = i - 1;
        }
    }
    int32_t start() const { return start_; }
    int32_t next(int32_t x) const { return successor_[size_t(x)]; }
    bool removed(int32_t x) const { return successor_[size_t(x)] == 0; }
    void remove(int32_t x) {
        if (x == start_) {
            start_ = successor_[size_t(x)];
        } else {
            const int32_t before = predecessor_[size_t(x)], after = successor_[size_t(x)];
            successor_[size_t(before)] = after;
            predecessor_[size_t(after)] = before;
        }
        successor_[size_t(x)] = 0;
    }

private:
    std::vector<int32_t> successor_;
    std::vector<int32_t> predecessor_;
    int32_t start_ = 0;
};

struct Merge {
    int32_t x, y;
    double squaredDistance;
};

void runLinkage(const double* data, int32_t n, int32_t d, double* output) {
    std::vector<double> centroids(size_t(n - 1) * size_t(d));
    std::vector<int32_t> sizes(size_t(2 * n - 1), 1);
    const int32_t slots = 2 * n - 2;
    std::vector<double> candidateDistance(static_cast<size_t>(slots));
    std::vector<int32_t> candidate(static_cast<size_t>(slots));
    std::vector<Merge> merges(size_t(n - 1));
    ActiveNodeList active(2 * n - 1);
    NearestNeighborHeap heap(slots, candidateDistance.data());

    auto row = [&](int32_t node) {
        return node < n ? data + size_t(node) * size_t(d) : centroids.data() + size_t(node - n) * size_t(d);
    };
    auto distance = [&](int32_t a, int32_t b) {
        const double* pa = row(a);
        const double* pb = row(b);
        double acc = 0;
        for (int32_t k = 0; k < d; ++k) {
            const double diff = pa[k] - pb[k];
            acc = std::fma(diff, diff, acc);
        }
        if (std::isnan(acc)) throw nan_error{};
        return acc;
    };
    // Nearest active node of smaller index (the first of equals).
    auto nearestBelow = [&](int32_t x) {
        int32_t best = active.start();
        double bestDistance = distance(best, x);
        for (int32_t j = active.next(best); j < x; j = active.next(j)) {
            const double dj = distance(j, x);
            if (dj < bestDistance) {
                bestDistance = dj;
                best = j;
            }
        }
        candidate[size_t(x)] = best;
        candidateDistance[size_t(x)] = bestDistance;
    };

    // Every node starts active, so the scan over the active list is the scan over all smaller points.
    for (int32_t i = 1; i < n; ++i) nearestBelow(i);
    heap.build(1, n - 1);

    for (int32_t i = 0; i <= n - 2; ++i) {
        int32_t x = heap.top();
        while (active.removed(candidate[size_t(x)])) {
            nearestBelow(x);
            heap.increased(x);
            x = heap.top();
        }
        const int32_t y = candidate[size_t(x)];
        active.remove(x);
        active.remove(y);
        merges[size_t(i)] = {x, y, candidateDistance[size_t(x)]};
        if (i < n - 2) {
            const int32_t z = n + i;
            const double* cx = row(x);
            const double* cy = row(y);
            double* cz = centroids.data() + size_t(i) * size_t(d);
            const double sx = sizes[size_t(x)], sy = sizes[size_t(y)];
            for (int32_t k = 0; k < d; ++k) cz[k] = std::fma(cx[k], sx, cy[k] * sy) / (sx + sy);
            sizes[size_t(z)] = sizes[size_t(x)] + sizes[size_t(y)];
            nearestBelow(z);
            heap.remove(std::max(y, active.start()));
            heap.replace(x, z);
        }
    }

    for (int32_t i = 0; i <= n - 2; ++i) {
        const Merge& m = merges[size_t(i)];
        double* out = output + size_t(i) * 4;
        out[0] = double(std::min(m.x, m.y));
        out[1] = double(std::max(m.x, m.y));
        out[2] = std::sqrt(m.squaredDistance);
        out[3] = double(sizes[size_t(m.x)] + sizes[size_t(m.y)]);
    }
}

} // namespace

int32_t ahcLinkage(const double* data, uint64_t n, uint64_t d, double* output, uint64_t capacity) noexcept {
    if (data == nullptr || output == nullptr) return 1;
    if (n == 0) return 0;
    if (d == 0) return 1;
    constexpr uint64_t limit = uint64_t(1) << 31;
    if (n >= limit || d >= limit) return 2;
    if (4 * n - 4 > capacity) return 3;
    if (n == 1) return 0;
    // Node indices are 32-bit; 2n − 1 nodes of more than 2^30 points would not fit, and their working
    // storage (tens of gigabytes) could not be had either.
    if (n > (uint64_t(1) << 30)) return 4;
    try {
        runLinkage(data, int32_t(n), int32_t(d), output);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const nan_error&) {
        return 5;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}

} // namespace brooksound
