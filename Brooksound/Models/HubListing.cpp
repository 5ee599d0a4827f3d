#include "Brooksound/Models/HubListing.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Net/Url.hpp"

namespace brooksound {
namespace {

const AppLogger& listerLog() {
    static const AppLogger log("HFTreeLister");
    return log;
}

bool isSpaceOrNewline(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimWhitespace(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpaceOrNewline(s[b])) ++b;
    while (e > b && isSpaceOrNewline(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Valid UTF-8 check; on failure, invalid sequences become U+FFFD when `repair` is set.
bool decodeUtf8(std::string_view in, std::string& out, bool repair) {
    out.clear();
    size_t i = 0;
    bool valid = true;
    while (i < in.size()) {
        unsigned char c = in[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 2;
        if (ok && len == 2 && c < 0xC2) ok = false;
        if (!ok) {
            valid = false;
            if (!repair) return false;
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(in.substr(i, len));
        i += len;
    }
    return valid;
}

std::string leadingUtf8Characters(const std::string& text, size_t count) {
    size_t i = 0, n = 0;
    while (i < text.size() && n < count) {
        unsigned char c = text[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        i += len;
        ++n;
    }
    return text.substr(0, std::min(i, text.size()));
}

bool parseDouble(const std::string& text, double& out) {
    if (text.empty() || isSpaceOrNewline(text.front()) || isSpaceOrNewline(text.back())) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

std::optional<double> parseHttpDate(const std::string& text) {
    std::tm tm{};
    char zone[8] = {0};
    char weekday[8] = {0}, month[8] = {0};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %7s", weekday, &day, month, &year, &hour, &minute,
                    &second, zone) != 8)
        return std::nullopt;
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int m = -1;
    for (int i = 0; i < 12; ++i)
        if (std::string_view(month) == months[i]) m = i;
    if (m < 0 || (std::string_view(zone) != "GMT" && std::string_view(zone) != "UTC")) return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = m;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return double(timegm(&tm));
}

std::string folderLabel(const std::string& folder) { return folder.empty() ? "repo root" : folder; }

std::optional<RemoteFile::ContentID> contentIdOf(const nlohmann::json& entry) {
    if (entry.contains("lfs")) {
        const auto& lfs = entry["lfs"];
        if (lfs.is_object() && lfs.contains("oid") && lfs["oid"].is_string())
            return RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, lfs["oid"].get<std::string>()};
        return std::nullopt;
    }
    if (entry.contains("oid") && entry["oid"].is_string())
        return RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1, entry["oid"].get<std::string>()};
    return std::nullopt;
}

// One listing walk; `selected` switches to the flat form that keeps only wanted names.
std::vector<RemoteFile> walk(const std::string& repoId, const std::string& revision, const std::string& folder,
                             const ListingFilter& filter, const PageFetcher& fetchPage,
                             const std::set<std::string>* selected) {
    std::vector<RemoteFile> result;
    std::set<std::string> visited;
    std::optional<std::string> pageURL =
        ModelRegistry::modelsAPIURL(repoId, folder.empty() ? "tree/" + revision : "tree/" + revision + "/" + folder);
    while (pageURL) {
        if (!visited.insert(*pageURL).second) {
            listerLog().warning("Pagination cursor for " + folderLabel(folder) + " repeats " + *pageURL + "; stopping after " +
                                std::to_string(visited.size()) + " page(s).");
            return result;
        }
        quill::HttpResponse response = fetchPage(*pageURL);
        if (response.statusCode == 429 || response.statusCode == 503) {
            std::string status = std::to_string(response.statusCode);
            throw DownloadError::rateLimited(response.statusCode,
                                             folder.empty() ? "Rate limited while listing files (HTTP " + status + ")"
                                                            : "Rate limited while listing files in " + folder + " (HTTP " +
                                                                  status + ")");
        }
        rejectHTMLPayload(response.body, folder);
        nlohmann::json page = nlohmann::json::parse(response.body);
        if (!page.is_array()) throw DownloadError::invalidResponse();
        for (const auto& entry : page)
            if (!entry.is_object()) throw DownloadError::invalidResponse();
        for (const auto& entry : page) {
            if (!entry.contains("path") || !entry["path"].is_string() || !entry.contains("type") || !entry["type"].is_string())
                continue;
            std::string path = entry["path"].get<std::string>();
            std::string type = entry["type"].get<std::string>();
            if (type == "directory") {
                if (selected || !filter(path, true)) continue;
                auto inner = walk(repoId, revision, path, filter, fetchPage, nullptr);
                result.insert(result.end(), inner.begin(), inner.end());
            } else if (type == "file") {
                bool keep = selected ? selected->count(path) > 0 : filter(path, false);
                if (!keep) continue;
                RemoteFile file;
                file.path = path;
                file.size = entry.contains("size") && entry["size"].is_number_integer() ? entry["size"].get<std::int64_t>() : -1;
                file.contentID = contentIdOf(entry);
                result.push_back(std::move(file));
            }
        }
        pageURL = nextPageURL(response);
    }
    return result;
}

} // namespace

std::optional<std::string> hubAccessToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
        if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

void authorizeForHub(quill::HttpRequest& request) {
    auto token = hubAccessToken();
    if (!token) return;
    // The token is the hub's; a page or file link pointing elsewhere must not learn it.
    auto target = quill::parseUrl(request.url);
    auto hub = quill::parseUrl(ModelRegistry::baseURL());
    if (!target || !hub || !target->sameOrigin(*hub)) return;
    request.headers.set("Authorization", "Bearer " + *token);
}

std::optional<double> parseRetryAfter(const quill::HttpResponse& response) {
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return parseRetryAfter(response, now);
}

std::optional<double> parseRetryAfter(const quill::HttpResponse& response, double now) {
    auto value = response.headers.value("Retry-After");
    if (!value) return std::nullopt;
    double seconds = 0;
    if (parseDouble(*value, seconds)) {
        if (std::isnan(seconds) || seconds < 0) return 0.0;
        return seconds;
    }
    if (auto when = parseHttpDate(*value)) return std::max(0.0, *when - now);
    return std::nullopt;
}

std::optional<std::string> nextPageURL(const quill::HttpResponse& response) {
    auto header = response.headers.value("Link");
    if (!header) return std::nullopt;
    std::string rest = *header;
    for (;;) {
        auto open = rest.find('<');
        if (open == std::string::npos) return std::nullopt;
        auto close = rest.find('>', open + 1);
        if (close == std::string::npos) return std::nullopt;
        std::string candidate = rest.substr(open + 1, close - open - 1);
        auto comma = rest.find(',', close + 1);
        std::string params = lower(rest.substr(close + 1, comma == std::string::npos ? std::string::npos : comma - close - 1));
        auto rel = params.find("rel=");
        if (rel != std::string::npos) {
            auto semi = params.find(';', rel + 4);
            std::string value = params.substr(rel + 4, semi == std::string::npos ? std::string::npos : semi - rel - 4);
            size_t b = 0, e = value.size();
            while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
            while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
            value = value.substr(b, e - b);
            b = 0, e = value.size();
            while (b < e && value[b] == '"') ++b;
            while (e > b && value[e - 1] == '"') --e;
            value = value.substr(b, e - b);
            size_t pos = 0;
            while (pos < value.size()) {
                auto sp = value.find(' ', pos);
                std::string piece = value.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
                if (piece == "next") {
                    if (quill::parseUrl(candidate)) return candidate;
                    return std::nullopt;
                }
                if (sp == std::string::npos) break;
                pos = sp + 1;
            }
        }
        if (comma == std::string::npos || comma + 1 >= rest.size()) return std::nullopt;
        rest = rest.substr(comma + 1);
    }
}

bool looksLikeHTML(std::string_view bytes) {
    std::string text;
    decodeUtf8(bytes.substr(0, 512), text, true);
    text = lower(trimWhitespace(text));
    return text.rfind("<!doctype html", 0) == 0 || text.rfind("<html", 0) == 0 || text.rfind("<?xml", 0) == 0;
}

void rejectHTMLPayload(std::string_view bytes, const std::string& path) {
    std::string text;
    if (decodeUtf8(bytes.substr(0, 512), text, false)) {
        text = trimWhitespace(text);
        if ((!text.empty() && text.front() == '<') || looksLikeHTML(bytes))
            throw DownloadError::htmlErrorResponse(path, leadingUtf8Characters(text, 100));
        return;
    }
    if (looksLikeHTML(bytes)) throw DownloadError::htmlErrorResponse(path, "");
}

quill::HttpResponse fetchTreePage(const std::string& url, const HubSession& session) {
    if (ModelHub::offlineMode()) {
        auto parts = quill::parseUrl(url);
        throw DownloadError::networkDisabled("listTree(" + (parts ? parts->path : url) + ")");
    }
    quill::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = 1800;
    authorizeForHub(request);
    return quill::httpSend(request, session.configuration, session.cancellation.get());
}

std::vector<RemoteFile> listTree(const std::string& repoId, const std::string& revision, const std::string& folder,
                                 const ListingFilter& filter, const PageFetcher& fetchPage) {
    return walk(repoId, revision, folder, filter, fetchPage, nullptr);
}

std::vector<RemoteFile> listTree(const std::string& repoId, const std::string& revision, const std::string& folder,
                                 const ListingFilter& filter, const HubSession& session) {
    return walk(repoId, revision, folder, filter, [&session](const std::string& url) { return fetchTreePage(url, session); },
                nullptr);
}

std::vector<RemoteFile> listSelectedFiles(const std::string& repoId, const std::string& revision,
                                          const std::string& folder, const std::set<std::string>& wanted,
                                          const HubSession& session) {
    return walk(repoId, revision, folder, {}, [&session](const std::string& url) { return fetchTreePage(url, session); },
                &wanted);
}

const HubSession& sharedDownloadSession() {
    static const HubSession shared = [] {
        HubSession s;
        s.configuration = hubSessionConfiguration(proxyDictionaryFromEnvironment());
        return s;
    }();
    return shared;
}

} // namespace brooksound
