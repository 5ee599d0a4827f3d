#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace quill::audio {

// A prepared forward complex DFT of one length, unnormalized: X[k] = Σ x[j]·e^(−2πi·jk/n).
// Lengths whose prime factors are all 2, 3 or 5 are supported.
class ForwardDFT {
public:
    // Absent for a length the transform does not support (0, or a prime factor above 5).
    static std::optional<ForwardDFT> make(size_t length);

    size_t length() const { return length_; }
    // Out of place; the outputs must not overlap the inputs. Not safe for concurrent calls on one object.
    void execute(const float* realIn, const float* imagIn, float* realOut, float* imagOut);

private:
    struct Stage {
        size_t radix;
        size_t span;   // length of the sub-transforms this stage splits
        size_t stride; // distance between their elements
        std::vector<float> twiddleRe, twiddleIm; // [p * radix + k] = e^(−2πi·pk/span)
        std::vector<double> rootRe, rootIm;      // [j * radix + k] = e^(−2πi·jk/radix), radices 3 and 5
    };
    ForwardDFT() = default;
    size_t length_ = 0;
    std::vector<Stage> stages_;
    std::vector<float> re_[2], im_[2];
};

} // namespace quill::audio
