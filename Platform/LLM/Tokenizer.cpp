#include "Platform/LLM/Tokenizer.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Platform/LLM/ChatTemplate.hpp"

namespace quill::llm {
namespace fs = std::filesystem;

namespace {

const char* kGPT2Pattern = "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) out += char(c);
    else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The byte-level alphabet: printable bytes stand for themselves, the rest for code points from 256 on.
struct ByteAlphabet {
    std::string encode[256];
    std::unordered_map<char32_t, unsigned char> decode;
    ByteAlphabet() {
        int n = 0;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            char32_t c = printable ? char32_t(b) : char32_t(256 + n++);
            appendUtf8(encode[b], c);
            decode[c] = (unsigned char)b;
        }
    }
};

const ByteAlphabet& alphabet() {
    static const ByteAlphabet a;
    return a;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<std::string> tokenText(const nlohmann::json& config, const char* key) {
    if (!config.contains(key)) return std::nullopt;
    const auto& v = config[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_object() && v.contains("content") && v["content"].is_string()) return v["content"].get<std::string>();
    return std::nullopt;
}

std::string typeOf(const nlohmann::json& j) {
    return j.is_object() && j.contains("type") && j["type"].is_string() ? j["type"].get<std::string>() : "";
}

// UTF-8 pieces of `text` split by an ICU pattern: matches and the gaps between them (Isolated).
std::vector<std::string> splitIsolated(const std::string& text, const std::string& pattern, bool removeMatches) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString utext = icu::UnicodeString::fromUTF8(text);
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), utext, 0, status);
    if (U_FAILURE(status)) throw LLMError("The tokenizer's split pattern is not a valid regular expression");
    std::vector<std::string> pieces;
    auto piece = [&](int32_t a, int32_t b) {
        if (b <= a) return;
        std::string s;
        utext.tempSubStringBetween(a, b).toUTF8String(s);
        pieces.push_back(std::move(s));
    };
    int32_t last = 0;
    while (matcher.find(status) && U_SUCCESS(status)) {
        int32_t a = matcher.start(status), b = matcher.end(status);
        piece(last, a);
        if (!removeMatches) piece(a, b);
        last = b;
        if (a == b) break; // an empty match cannot advance
    }
    piece(last, utext.length());
    return pieces;
}

} // namespace

std::shared_ptr<PreTrainedTokenizer> PreTrainedTokenizer::fromFolder(const fs::path& folder, bool strict) {
    nlohmann::json tokenizer, config = nlohmann::json::object();
    const fs::path tokenizerFile = folder / "tokenizer.json";
    if (!fs::exists(tokenizerFile)) throw LLMError("The model folder has no tokenizer.json");
    try {
        std::ifstream in(tokenizerFile);
        tokenizer = nlohmann::json::parse(in);
    } catch (const std::exception&) {
        throw LLMError("tokenizer.json is not valid JSON");
    }
    if (fs::exists(folder / "tokenizer_config.json")) {
        try {
            std::ifstream in(folder / "tokenizer_config.json");
            config = nlohmann::json::parse(in);
        } catch (const std::exception&) {
            throw LLMError("tokenizer_config.json is not valid JSON");
        }
    }
    std::optional<std::string> chatTemplate;
    if (fs::exists(folder / "chat_template.jinja")) chatTemplate = readFile(folder / "chat_template.jinja");
    return fromJSON(tokenizer, config, chatTemplate, strict);
}

std::shared_ptr<PreTrainedTokenizer> PreTrainedTokenizer::fromJSON(const nlohmann::json& tokenizer, const nlohmann::json& config,
                                                                   std::optional<std::string> chatTemplate, bool strict) {
    auto t = std::make_shared<PreTrainedTokenizer>();
    if (!tokenizer.is_object() || !tokenizer.contains("model")) throw LLMError("tokenizer.json has no model");
    const auto& model = tokenizer["model"];
    const std::string modelType = typeOf(model);
    if (modelType != "BPE" && (strict || !model.contains("merges")))
        throw LLMError("Unsupported tokenizer model type \"" + modelType + "\"");
    if (!model.contains("vocab") || !model["vocab"].is_object()) throw LLMError("tokenizer.json has no vocabulary");
    int maxId = -1;
    for (const auto& [token, id] : model["vocab"].items()) {
        if (!id.is_number_integer() || id.get<int>() < 0) throw LLMError("tokenizer.json has a bad id for " + token);
        t->vocab_[token] = id.get<int>();
        maxId = std::max(maxId, id.get<int>());
    }
    if (tokenizer.contains("added_tokens") && tokenizer["added_tokens"].is_array())
        for (const auto& a : tokenizer["added_tokens"]) maxId = std::max(maxId, a.value("id", -1));
    if (maxId > (1 << 24)) throw LLMError("tokenizer.json has an impossible vocabulary size");
    t->idToToken_.assign(std::size_t(maxId + 1), std::string());
    t->special_.assign(std::size_t(maxId + 1), false);
    for (const auto& [token, id] : t->vocab_) t->idToToken_[std::size_t(id)] = token;
    int rank = 0;
    if (model.contains("merges") && model["merges"].is_array())
        for (const auto& m : model["merges"]) {
            std::string left, right;
            if (m.is_string()) {
                const std::string s = m.get<std::string>();
                auto sp = s.find(' ');
                if (sp == std::string::npos) throw LLMError("tokenizer.json has a malformed merge");
                left = s.substr(0, sp);
                right = s.substr(sp + 1);
            } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
                left = m[0].get<std::string>();
                right = m[1].get<std::string>();
            } else {
                throw LLMError("tokenizer.json has a malformed merge");
            }
            t->mergeRanks_.emplace(left + '\x01' + right, rank++);
        }
    if (tokenizer.contains("added_tokens") && tokenizer["added_tokens"].is_array())
        for (const auto& a : tokenizer["added_tokens"]) {
            const std::string content = a.value("content", "");
            const int id = a.value("id", -1);
            if (content.empty() || id < 0) continue;
            t->added_.emplace_back(content, id);
            t->idToToken_[std::size_t(id)] = content;
            t->vocab_[content] = id;
            t->special_[std::size_t(id)] = a.value("special", false);
        }
    std::stable_sort(t->added_.begin(), t->added_.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

    // Normalizer: NFC (alone or in a sequence), or none.
    std::function<void(const nlohmann::json&)> normalizer = [&](const nlohmann::json& n) {
        if (n.is_null()) return;
        const std::string type = typeOf(n);
        if (type == "NFC") t->nfc_ = true;
        else if (type == "Sequence") {
            for (const auto& child : n.value("normalizers", nlohmann::json::array())) normalizer(child);
        } else if (strict) throw LLMError("Unsupported tokenizer normalizer type \"" + type + "\"");
    };
    normalizer(tokenizer.value("normalizer", nlohmann::json()));

    std::function<void(const nlohmann::json&)> preTokenizer = [&](const nlohmann::json& p) {
        if (p.is_null()) return;
        const std::string type = typeOf(p);
        if (type == "Sequence") {
            for (const auto& child : p.value("pretokenizers", nlohmann::json::array())) preTokenizer(child);
        } else if (type == "Split") {
            const std::string behavior = p.value("behavior", "Isolated");
            if (behavior != "Isolated" || p.value("invert", false))
                throw LLMError("Unsupported tokenizer split behavior \"" + behavior + "\"");
            const auto& pattern = p.value("pattern", nlohmann::json::object());
            if (pattern.contains("Regex") && pattern["Regex"].is_string()) t->splitPatterns_.push_back(pattern["Regex"].get<std::string>());
            else if (pattern.contains("String") && pattern["String"].is_string()) {
                std::string literal;
                for (char c : pattern["String"].get<std::string>()) {
                    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) literal += '\\';
                    literal += c;
                }
                t->splitPatterns_.push_back(literal);
            } else throw LLMError("The tokenizer's split has no pattern");
        } else if (type == "ByteLevel") {
            t->addPrefixSpace_ = p.value("add_prefix_space", false);
            if (p.value("use_regex", true)) t->byteLevelRegex_ = true;
        } else if (strict) throw LLMError("Unsupported tokenizer pre-tokenizer type \"" + type + "\"");
    };
    preTokenizer(tokenizer.value("pre_tokenizer", nlohmann::json()));

    const auto& decoder = tokenizer.value("decoder", nlohmann::json());
    if (!decoder.is_null() && typeOf(decoder) != "ByteLevel" && strict)
        throw LLMError("Unsupported tokenizer decoder type \"" + typeOf(decoder) + "\"");

    t->bos_ = tokenText(config, "bos_token");
    t->eos_ = tokenText(config, "eos_token");
    t->unk_ = tokenText(config, "unk_token");
    t->addBos_ = config.value("add_bos_token", false) && t->bos_ && t->vocab_.count(*t->bos_);
    if (!chatTemplate && config.contains("chat_template")) {
        const auto& ct = config["chat_template"];
        if (ct.is_string()) chatTemplate = ct.get<std::string>();
        else if (ct.is_array())
            for (const auto& entry : ct)
                if (entry.value("name", "") == "default" && entry.contains("template")) chatTemplate = entry["template"].get<std::string>();
    }
    t->chatTemplate_ = std::move(chatTemplate);
    return t;
}

void PreTrainedTokenizer::bpe(const std::string& piece, std::vector<int>& out) const {
    const ByteAlphabet& ab = alphabet();
    std::string mapped;
    std::vector<std::string> symbols;
    for (unsigned char b : piece) symbols.push_back(ab.encode[b]);
    for (const auto& s : symbols) mapped += s;
    if (auto it = vocab_.find(mapped); it != vocab_.end()) {
        out.push_back(it->second);
        return;
    }
    while (symbols.size() > 1) {
        int best = -1;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            auto it = mergeRanks_.find(symbols[i] + '\x01' + symbols[i + 1]);
            if (it != mergeRanks_.end() && (best < 0 || it->second < best)) {
                best = it->second;
                at = i;
            }
        }
        if (best < 0) break;
        symbols[at] += symbols[at + 1];
        symbols.erase(symbols.begin() + std::ptrdiff_t(at) + 1);
    }
    for (const auto& s : symbols) {
        auto it = vocab_.find(s);
        if (it != vocab_.end()) out.push_back(it->second);
        else if (unk_ && vocab_.count(*unk_)) out.push_back(vocab_.at(*unk_));
        else throw LLMError("The tokenizer cannot encode a piece of the text");
    }
}

void PreTrainedTokenizer::encodeOrdinary(const std::string& input, std::vector<int>& out) const {
    if (input.empty()) return;
    std::string text = input;
    if (nfc_) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
        if (U_SUCCESS(status)) {
            text.clear();
            normalized.toUTF8String(text);
        }
    }
    if (addPrefixSpace_ && !text.empty() && text[0] != ' ') text.insert(text.begin(), ' ');
    std::vector<std::string> pieces{text};
    auto splitAll = [&](const std::string& pattern) {
        std::vector<std::string> next;
        for (const auto& p : pieces)
            for (auto& s : splitIsolated(p, pattern, false)) next.push_back(std::move(s));
        pieces = std::move(next);
    };
    for (const auto& pattern : splitPatterns_) splitAll(pattern);
    if (byteLevelRegex_) splitAll(kGPT2Pattern);
    for (const auto& p : pieces) bpe(p, out);
}

std::vector<int> PreTrainedTokenizer::encode(const std::string& text, bool addSpecialTokens) const {
    std::vector<int> out;
    if (addSpecialTokens && addBos_) out.push_back(vocab_.at(*bos_));
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The earliest added token, longest at that place.
        std::size_t best = std::string::npos;
        const std::pair<std::string, int>* match = nullptr;
        for (const auto& a : added_) {
            std::size_t at = text.find(a.first, pos);
            if (at != std::string::npos && (at < best)) {
                best = at;
                match = &a;
            }
        }
        if (!match) {
            encodeOrdinary(text.substr(pos), out);
            break;
        }
        encodeOrdinary(text.substr(pos, best - pos), out);
        out.push_back(match->second);
        pos = best + match->first.size();
    }
    return out;
}

std::string PreTrainedTokenizer::decode(const std::vector<int>& ids, bool skipSpecialTokens) const {
    const ByteAlphabet& ab = alphabet();
    std::string out;
    for (int id : ids) {
        if (id < 0 || std::size_t(id) >= idToToken_.size()) continue;
        if (skipSpecialTokens && special_[std::size_t(id)]) continue;
        const std::string& token = idToToken_[std::size_t(id)];
        bool isAdded = std::any_of(added_.begin(), added_.end(), [&](const auto& a) { return a.second == id; });
        if (isAdded) {
            out += token;
            continue;
        }
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(token);
        for (int32_t i = 0; i < u.length();) {
            UChar32 c = u.char32At(i);
            i += U16_LENGTH(c);
            auto it = ab.decode.find(char32_t(c));
            if (it != ab.decode.end()) out += char(it->second);
            else appendUtf8(out, char32_t(c));
        }
    }
    return out;
}

std::optional<int> PreTrainedTokenizer::tokenToId(const std::string& token) const {
    auto it = vocab_.find(token);
    if (it == vocab_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> PreTrainedTokenizer::idToToken(int id) const {
    if (id < 0 || std::size_t(id) >= idToToken_.size() || idToToken_[std::size_t(id)].empty()) return std::nullopt;
    return idToToken_[std::size_t(id)];
}

std::string PreTrainedTokenizer::renderChatTemplate(const nlohmann::json& messages, const std::optional<nlohmann::json>& tools,
                                                    const std::optional<nlohmann::json>& extraContext) const {
    if (!chatTemplate_) throw TokenizerMissingChatTemplate();
    nlohmann::json context = nlohmann::json::object();
    if (extraContext && extraContext->is_object())
        for (const auto& [k, v] : extraContext->items()) context[k] = v;
    context["messages"] = messages;
    if (tools) context["tools"] = *tools;
    context["add_generation_prompt"] = true;
    if (bos_) context["bos_token"] = *bos_;
    if (eos_) context["eos_token"] = *eos_;
    return ChatTemplate(*chatTemplate_).render(context);
}

std::vector<int> PreTrainedTokenizer::applyChatTemplate(const nlohmann::json& messages, const std::optional<nlohmann::json>& tools,
                                                        const std::optional<nlohmann::json>& extraContext) const {
    return encode(renderChatTemplate(messages, tools, extraContext), false);
}

} // namespace quill::llm
