#include <algorithm>
#include <array>
#include <utility>

#include "itn/classes.hpp"

namespace textnorm::itn::zh::whitelist {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array<Pair, 20> kWhitelist{{
    {"人力资源", "HR"},
    {"自动取款机", "ATM"},
    {"首席执行官", "CEO"},
    {"美国研究生入学考试", "GRE"},
    {"研究生管理专业入学考试", "GMAT"},
    {"全球定位系统", "GPS"},
    {"刷卡机", "POS机"},
    {"数位多功能光碟", "DVD"},
    {"镭射唱片", "CD"},
    {"通用串行总线", "USB"},
    {"统一资源定位符", "URL"},
    {"虚拟专用网络", "VPN"},
    {"网络互联协议", "IP"},
    {"脱氧核糖核酸", "DNA"},
    {"核糖核酸", "RNA"},
    {"平均学分绩点", "GPA"},
    {"发光二极管", "LED"},
    {"可移植文档格式", "PDF"},
    {"社会性网络服务", "SNS"},
    {"博士", "PhD"},
}};

// Longest phrase first, so "脱氧核糖核酸" is replaced before "核糖核酸" could match inside it.
const std::array<Pair, 20>& by_length() {
    static const auto sorted = [] {
        auto pairs = kWhitelist;
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.first.size() > b.first.size(); });
        return pairs;
    }();
    return sorted;
}

} // namespace

std::string parse(std::string_view text) {
    std::string current(text);
    for (const auto& [phrase, written] : by_length()) {
        std::string next;
        std::size_t from = 0;
        for (auto at = current.find(phrase); at != std::string::npos; at = current.find(phrase, from)) {
            next.append(current, from, at - from).append(written);
            from = at + phrase.size();
        }
        next.append(current, from);
        current = std::move(next);
    }
    return current;
}

} // namespace textnorm::itn::zh::whitelist
