#pragma once
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Net/Http.hpp"

namespace quillmere {

class AppcastFeedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t appcastSizeLimit = 1 << 20;
inline constexpr int appcastMaxRedirects = 3;
inline constexpr double appcastTimeLimitSeconds = 15;

// The feed this build was made with; empty when none.
std::string configuredAppcastURL();

// https anywhere; plain http only to this computer.
bool isAllowedFeedURL(const std::string& url);

// Reads the feed, following at most three redirects, each checked like the first address. Blocking.
// Throws AppcastFeedError.
std::string fetchAppcastFeed(const std::string& url, quill::HttpCancellation* cancellation = nullptr);

// The same off the calling thread, given up after 15 s on the clock.
asio::awaitable<std::string> loadAppcastFeed(std::string url, std::shared_ptr<quill::Clock> clock);

} // namespace quillmere
