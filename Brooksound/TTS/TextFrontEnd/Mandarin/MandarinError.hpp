#pragma once
#include <exception>
#include <string>

namespace brooksound::mandarin {

// The error shape of the Mandarin loaders and model: a case and its fixed English description.
template <typename KindType>
class DescribedError : public std::exception {
public:
    using Kind = KindType;
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

protected:
    DescribedError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

private:
    Kind kind_;
    std::string description_;
};

} // namespace brooksound::mandarin
