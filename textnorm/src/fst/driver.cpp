#include "fst/driver.hpp"

#include <algorithm>
#include <numeric>

#include "fst/engine.hpp"
#include "fst/utf8.hpp"

namespace textnorm::fst::driver {
namespace {

bool is_key_char(const std::string& c) {
    if (c.size() != 1) return false;
    const char x = c[0];
    return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z') || (x >= '0' && x <= '9') || x == '_';
}

bool is_ascii_letter(const std::string& c) {
    return c.size() == 1 && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'));
}

void skip_space(const std::vector<std::string>& chars, std::size_t& i) {
    while (i < chars.size() && is_unicode_space(chars[i])) ++i;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string collapse_spaces(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return out;
}

std::string trim_unicode_space(const std::string& text) {
    auto chars = utf8_chars(text);
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_unicode_space(chars[begin])) ++begin;
    while (end > begin && is_unicode_space(chars[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out += chars[i];
    return out;
}

bool has_preserve_order(const TagFields& fields) {
    return std::any_of(fields.begin(), fields.end(), [](const TagField& f) { return f.key == "preserve_order"; });
}

bool emit(const std::vector<const TagField*>& order, std::size_t k, const std::string& prefix,
          const std::function<bool(const std::string&)>& accept) {
    if (k == order.size()) return accept(prefix);
    const TagField& field = *order[k];
    switch (field.value.kind) {
    case TagValue::Kind::Text:
        return emit(order, k + 1, prefix + field.key + ": \"" + field.value.text + "\" ", accept);
    case TagValue::Kind::Flag:
        return emit(order, k + 1, prefix + field.key + ": true ", accept);
    case TagValue::Kind::Fields:
        return for_each_serialization(field.value.fields, [&](const std::string& nested) {
            return emit(order, k + 1, prefix + " " + field.key + " { " + nested + " } ", accept);
        });
    }
    return false;
}

} // namespace

TagFields parse_tags(const std::vector<std::string>& chars, std::size_t& i) {
    TagFields list;
    for (;;) {
        skip_space(chars, i);
        if (i >= chars.size() || chars[i] == "}") return list;
        std::string key;
        while (i < chars.size() && is_key_char(chars[i])) key += chars[i++];
        if (key.empty()) return list;
        skip_space(chars, i);
        TagField field{key, {}};
        if (key == "preserve_order") {
            if (i < chars.size() && chars[i] == ":") ++i;
            skip_space(chars, i);
            while (i < chars.size() && is_ascii_letter(chars[i])) ++i;
            field.value.kind = TagValue::Kind::Flag;
        } else if (i < chars.size() && chars[i] == ":") {
            ++i;
            skip_space(chars, i);
            if (i < chars.size() && chars[i] == "\"") ++i;
            // A quote ends the value only before a space or at the end; there is no escape.
            for (; i < chars.size(); ++i) {
                if (chars[i] == "\"" && (i + 1 == chars.size() || chars[i + 1] == " ")) {
                    ++i;
                    break;
                }
                field.value.text += chars[i];
            }
            field.value.kind = TagValue::Kind::Text;
        } else {
            if (i < chars.size() && chars[i] == "{") ++i;
            field.value.kind = TagValue::Kind::Fields;
            field.value.fields = parse_tags(chars, i);
            skip_space(chars, i);
            if (i < chars.size() && chars[i] == "}") ++i;
        }
        list.push_back(std::move(field));
        if (i >= chars.size()) return list;
    }
}

bool for_each_serialization(const TagFields& fields, const std::function<bool(const std::string&)>& accept) {
    std::vector<std::size_t> positions(fields.size());
    std::iota(positions.begin(), positions.end(), 0);
    const bool all_orders = !has_preserve_order(fields);
    // next_permutation from the sorted positions walks the orderings in the order field_orders lists them.
    do {
        std::vector<const TagField*> order;
        for (std::size_t p : positions) order.push_back(&fields[p]);
        if (emit(order, 0, "", accept)) return true;
    } while (all_orders && std::next_permutation(positions.begin(), positions.end()));
    return false;
}

std::vector<std::string> serialize_token(const TagFields& fields) {
    std::vector<std::string> candidates;
    for_each_serialization(fields, [&](const std::string& c) {
        candidates.push_back(c);
        return false;
    });
    return candidates;
}

std::vector<TagFields> field_orders(const TagFields& fields) {
    std::vector<std::size_t> positions(fields.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::vector<TagFields> orders;
    do {
        TagFields order;
        for (std::size_t p : positions) order.push_back(fields[p]);
        orders.push_back(std::move(order));
    } while (std::next_permutation(positions.begin(), positions.end()));
    return orders;
}

std::vector<std::string> restore_punctuation_spacing(std::string_view input_text, std::string_view output) {
    std::string source(input_text);
    if (source.find("``") != std::string::npos && output.find("``") == std::string_view::npos)
        source = replace_all(source, "``", "\"");
    const std::vector<std::string> in = utf8_chars(source);
    std::vector<std::string> items = utf8_chars(output);
    const std::string space = " ";

    for (int code = 0x21; code <= 0x7E; ++code) {
        const char c = static_cast<char>(code);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) continue;
        const std::string p(1, c);
        const auto count_in = std::count(in.begin(), in.end(), p);
        if (count_in == 0) continue;
        const auto count_out = std::count(items.begin(), items.end(), p);
        std::size_t idx_in = 0, idx_out = 0;
        for (;;) {
            const auto next_in = std::find(in.begin() + std::min(idx_in, in.size()), in.end(), p);
            if (next_in == in.end()) break;
            const auto next_out = std::find(items.begin() + std::min(idx_out, items.size()), items.end(), p);
            if (next_out == items.end()) break;
            idx_out = next_out - items.begin();
            idx_in = next_in - in.begin();
            const bool before = idx_out > 0 && idx_in > 0;
            const bool after = idx_out + 1 < items.size() && idx_in + 1 < in.size();
            const bool neighbours = (before && items[idx_out - 1] == in[idx_in - 1]) ||
                                    (after && items[idx_out + 1] == in[idx_in + 1]);
            if (count_in != count_out && !neighbours) {
                ++idx_in;
                continue;
            }
            if (before) {
                std::string& item = items[idx_out - 1];
                if (item == space && in[idx_in - 1] != space) item.clear();
                else if (item != space && in[idx_in - 1] == space) item += space;
            }
            if (after) {
                std::string& item = items[idx_out + 1];
                if (item == space && in[idx_in + 1] != space) item.clear();
                else if (item != space && in[idx_in + 1] == space) items[idx_out] += space;
            }
            ++idx_out;
            ++idx_in;
        }
    }
    return items;
}

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether a sentence ends before the white space at [space, ...): the word before it is letters
// and closing marks ("fine.", "really?\""), and a letter starts the next word. No class block of any
// language spans such a place, so the text on each side is classified alike alone or together.
bool sentence_ends_at(std::string_view text, std::size_t space, std::size_t next) {
    if (next >= text.size() || !is_ascii_alpha(text[next])) return false;
    std::size_t end = space;
    while (end > 0 && std::string_view("\"')]").find(text[end - 1]) != std::string_view::npos) --end;
    if (end == 0 || std::string_view(".!?").find(text[end - 1]) == std::string_view::npos) return false;
    std::size_t begin = --end;
    while (begin > 0 && is_ascii_alpha(text[begin - 1])) --begin;
    return begin < end && (begin == 0 || is_blank(text[begin - 1]));
}

std::string apply_to_sentence(const Grammar& classify, const Grammar& verbalize, const Grammar* postprocess,
                              std::string_view text, std::string_view joiner);

} // namespace

std::string apply_grammars(const Grammar& classify, const Grammar& verbalize, const Grammar* postprocess,
                           std::string_view text, std::string_view joiner) {
    // Sentence by sentence, so that time and memory grow with the text's length, not faster.
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (!is_blank(text[i])) {
            ++i;
            continue;
        }
        std::size_t next = i;
        while (next < text.size() && is_blank(text[next])) ++next;
        if (sentence_ends_at(text, i, next)) {
            const std::string said = apply_to_sentence(classify, verbalize, postprocess, text.substr(from, i - from), joiner);
            if (!said.empty()) out += (out.empty() ? "" : " ") + said;
            from = next;
        }
        i = next;
    }
    const std::string said = apply_to_sentence(classify, verbalize, postprocess, text.substr(from), joiner);
    if (!said.empty()) out += (out.empty() ? "" : " ") + said;
    return from == 0 ? said : out;
}

namespace {

std::string apply_to_sentence(const Grammar& classify, const Grammar& verbalize, const Grammar* postprocess,
                              std::string_view text, std::string_view joiner) {
    const auto tagged = engine::run(classify, text);
    if (!tagged) return std::string(text);

    const std::vector<std::string> chars = utf8_chars(*tagged);
    std::size_t cursor = 0;
    const TagFields tokens = parse_tags(chars, cursor);

    std::string joined;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        std::string spoken;
        for_each_serialization({tokens[t]}, [&](const std::string& candidate) {
            auto result = engine::run(verbalize, candidate);
            if (result) spoken = std::move(*result);
            return result.has_value();
        });
        if (t > 0) joined += joiner;
        joined += spoken;
    }
    std::string result = trim_unicode_space(collapse_spaces(joined));

    if (postprocess) {
        if (auto post = engine::run(*postprocess, result)) result = std::move(*post);
    }
    for (std::string_view mark : {" .", " ,", " !", " ?", " ;", " :"})
        result = replace_all(result, mark, mark.substr(1));

    std::string restored;
    for (const std::string& item : restore_punctuation_spacing(text, result)) restored += item;
    return collapse_spaces(restored);
}

} // namespace

} // namespace textnorm::fst::driver
