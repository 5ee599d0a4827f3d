#include "lib/building.hpp"

#include <stdexcept>

#include "tn/en/date_time.hpp"

namespace textnorm::grammars {

std::string str(long long n) { return std::to_string(n); }
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string ls(std::string_view w) { return w.empty() ? std::string() : " " + std::string(w); }

Fst chars(std::string_view set) {
    Fst fst;
    const auto start = fst.AddState(), end = fst.AddState();
    fst.SetStart(start);
    fst.SetFinal(end, ::fst::StdArc::Weight::One());
    for (char c : set) {
        const int label = static_cast<unsigned char>(c);
        fst.AddArc(start, ::fst::StdArc(label, label, ::fst::StdArc::Weight::One(), end));
    }
    return fst;
}

Fst del_chars(std::string_view set) {
    Pairs pairs;
    for (char c : set) pairs.emplace_back(std::string(1, c), "");
    return string_map(pairs);
}

Fst digit() { return chars("0123456789"); }
Fst nz_digit() { return chars("123456789"); }
Fst spaces() { return plus(del(" ")); }
Fst opt_spaces() { return closure(del(" ")); }
Fst leading_zeros() { return closure(del("0")); }

Fst any_case(std::string_view text, std::string_view out) {
    std::vector<Fst> parts;
    for (char c : text) {
        const char lo = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        const char up = (lo >= 'a' && lo <= 'z') ? static_cast<char>(lo - 'a' + 'A') : lo;
        parts.push_back(lo == up ? del(std::string(1, c)) : union_of({del(std::string(1, lo)), del(std::string(1, up))}));
    }
    parts.push_back(insert(out));
    return concat(std::move(parts));
}

Fst up_to(const Fst& unit, int n) { return n == 0 ? accept("") : optional(concat({unit, up_to(unit, n - 1)})); }

Fst minus(const Fst& a, const Fst& b) {
    Fst left = a, right = b;
    ::fst::RmEpsilon(&left);
    ::fst::RmEpsilon(&right);
    ::fst::Project(&right, ::fst::ProjectType::INPUT);
    Fst det;
    ::fst::Determinize(right, &det);
    ::fst::ArcSort(&left, ::fst::OLabelCompare<::fst::StdArc>());
    Fst out;
    ::fst::Difference(left, det, &out);
    ::fst::Connect(&out);
    return out;
}

Fst dfa(const Fst& acceptor) {
    Fst in = acceptor;
    ::fst::RmEpsilon(&in);
    Fst out;
    ::fst::Determinize(in, &out);
    ::fst::Minimize(&out);
    return out;
}

Fst optimize(const Fst& fst) {
    // Input and output labels read as one, so determinizing keeps every path and its weight.
    Fst in = fst;
    ::fst::RmEpsilon(&in);
    ::fst::EncodeMapper<::fst::StdArc> encoder(::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
    ::fst::Encode(&in, &encoder);
    Fst det;
    ::fst::Determinize(in, &det);
    ::fst::Minimize(&det);
    ::fst::Decode(&det, encoder);
    return det;
}

Fst spoken(const Fst& ls_form) { return optimize(compose(ls_form, concat({del(" "), closure(any_char())}))); }

Fst spell_ls(const std::function<std::string(const std::string&)>& spell) {
    Pairs pairs;
    for (int d = 0; d < 10; ++d) pairs.emplace_back(str(d), ls(spell(str(d))));
    return plus(string_map(pairs));
}

Fst whole_number_ls(const Fst& positive, std::string_view zero, std::string_view max) {
    const Fst any = union_of({concat({leading_zeros(), cross("0", ls(zero))}), concat({leading_zeros(), positive})});
    return optimize(max.empty() ? any : compose(bounded_digits(max), any));
}

Fst bounded_digits(std::string_view max) {
    // Tight states follow `max` digit by digit; free states have already gone below it.
    using ::fst::StdArc;
    const int n = static_cast<int>(max.size());
    Fst tight;
    std::vector<int> t(n + 1), f(n + 1);
    for (int i = 0; i <= n; ++i) {
        t[i] = tight.AddState();
        f[i] = tight.AddState();
    }
    tight.SetStart(t[0]);
    for (int i = 0; i < n; ++i) {
        const int bound = max[i];
        for (int c = i == 0 ? '1' : '0'; c <= '9'; ++c) {
            if (c < bound) tight.AddArc(t[i], StdArc(c, c, 0, f[i + 1]));
            if (c == bound) tight.AddArc(t[i], StdArc(c, c, 0, t[i + 1]));
            tight.AddArc(f[i], StdArc(c, c, 0, f[i + 1]));
        }
    }
    tight.SetFinal(t[n], 0);
    tight.SetFinal(f[n], 0);
    ::fst::Connect(&tight);
    const Fst zeros = closure(accept("0"));
    return dfa(union_of({plus(accept("0")), concat({zeros, nz_digit(), up_to(digit(), n - 2)}), concat({zeros, tight})}));
}

} // namespace textnorm::grammars

namespace textnorm::grammars {
namespace {

std::string pad3(int q) { return std::string(q < 10 ? "00" : q < 100 ? "0" : "") + std::to_string(q); }

Fst group_map(int k, bool lead, bool with_zero, const GroupWords& word) {
    Pairs pairs;
    for (int q = lead || !with_zero ? 1 : 0; q < 1000; ++q) {
        std::string out;
        if (q > 0) {
            const auto w = word(k, q);
            if (!w) continue;
            out = ls(*w);
        }
        pairs.emplace_back(lead ? str(q) : pad3(q), out);
    }
    return string_map(pairs);
}

} // namespace

std::string nth_word(std::string_view text, std::size_t n) {
    for (std::size_t i = 0, from = 0; from <= text.size(); ++i) {
        const std::size_t space = text.find(' ', from);
        const std::string_view word = text.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from);
        if (i == n) return std::string(word);
        if (space == std::string_view::npos) break;
        from = space + 1;
    }
    return {};
}

Fst written_whole(const std::vector<std::string>& separators) {
    std::vector<Fst> forms{plus(digit())};
    const Fst three = concat({digit(), digit(), digit()});
    for (const std::string& sep : separators)
        forms.push_back(concat({digit(), up_to(digit(), 2), plus(concat({del(sep), three}))}));
    return union_of(std::move(forms));
}

Fst grouped_number(int groups, const GroupWords& word, const UnitsWords& after_thousands, const UnitsWords& units_after) {
    const GroupWords inner = [&](int k, int q) { return k == 0 && units_after ? units_after(q) : word(k, q); };
    Fst after;
    if (after_thousands) {
        Pairs pairs;
        for (int r = 0; r < 1000; ++r) {
            const auto w = r == 0 ? std::optional<std::string>("") : after_thousands(r);
            if (w) pairs.emplace_back(pad3(r), *w);
        }
        after = string_map(pairs);
    }
    std::vector<Fst> alternatives;
    for (int g = 1; g <= groups; ++g) {
        std::vector<Fst> parts{group_map(g - 1, true, false, word)};
        if (after_thousands && g == 2) parts.push_back(after);
        for (int k = g - 2; k >= 0 && !(after_thousands && g == 2); --k) {
            if (after_thousands && k == 1) {
                parts.push_back(union_of({concat({del("000"), group_map(0, false, true, inner)}),
                                          concat({group_map(1, false, false, inner), after})}));
                break;
            }
            parts.push_back(group_map(k, false, true, inner));
        }
        alternatives.push_back(concat(std::move(parts)));
    }
    return optimize(union_of(std::move(alternatives)));
}

Fst four_digit_group(const std::function<std::string(int)>& below, bool lead, std::string_view after) {
    const std::string thousand = below(1000);
    Pairs small, thousands, tails;
    for (int r = 1; r < 1000; ++r) small.emplace_back(lead ? str(r) : pad3(r), ls(below(r)) + ls(after));
    if (!lead) small.emplace_back("000", "");
    for (int t = 1; t < 10; ++t) thousands.emplace_back(str(t), ls(below(t * 1000)));
    for (int r = 0; r < 1000; ++r) {
        const std::string tail = below(1000 + r).substr(thousand.size());
        for (int t = 1; t < 10; ++t)
            if (below(t * 1000 + r) != below(t * 1000) + tail)
                throw std::logic_error("the reading of " + str(t * 1000 + r) + " does not split at its thousands");
        tails.emplace_back(pad3(r), tail + ls(after));
    }
    const Fst under = lead ? string_map(small) : concat({del("0"), string_map(small)});
    return optimize(union_of({under, concat({string_map(thousands), string_map(tails)})}));
}

Fst telephone_fields(const std::vector<std::string>& digit_words, std::string_view plus_word) {
    Pairs digit_pairs;
    for (int d = 0; d < 10; ++d) digit_pairs.emplace_back(str(d), ls(digit_words[d]));
    const Fst spell = plus(string_map(digit_pairs));
    const std::string separators = " ()-.";
    // Digit groups split at separators, read digit by digit and joined with commas; a "+" inside a
    // group is skipped.
    const Fst digits = concat({spell, closure(concat({closure(del("+")), spell}))});
    const Fst body = concat({closure(del_chars(separators)), digits,
                             closure(concat({plus(del_chars(separators)), insert(","), digits})), closure(del_chars(separators))});
    // Seven digits or more, and at least one separator.
    const Fst other = chars(separators + "+");
    Fst counted = closure(other);
    for (int i = 0; i < 6; ++i) counted = concat({counted, digit(), closure(other)});
    counted = concat({counted, digit(), closure(union_of({other, digit()}))});
    const Fst any = closure(union_of({digit(), other}));
    const Fst separated = concat({closure(union_of({digit(), accept("+")})), chars(separators), any});
    const Fst checked = compose(dfa(compose(counted, separated)), body);
    const Fst plain = tag_field("number_part", spoken(checked));
    const Fst with_plus = concat({del("+"), tag_field("country_code", insert(plus_word)), opt_spaces(),
                                  tag_field("number_part", spoken(checked))});
    return union_of({plain, with_plus});
}

} // namespace textnorm::grammars

namespace textnorm::grammars {
namespace {

bool not_space(unsigned char b) { return !is_space_byte(b); }
bool not_space_or_at(unsigned char b) { return !is_space_byte(b) && b != '@'; }
bool not_quote(unsigned char b) { return b != '"'; }
Fst value() { return closure(any_char(not_quote)); }

// Address characters as the shared reader says them: letters and digits one by one, some marks by
// name, a full stop as its word, anything else not at all.
Fst address_ls(const tn::common::AddressWords& w, bool (*allowed)(unsigned char)) {
    Pairs said;
    for (int d = 0; d < 10; ++d) said.emplace_back(str(d), ls(w.digits[d]));
    for (char c = 'a'; c <= 'z'; ++c) {
        said.emplace_back(std::string(1, c), ls(std::string(1, c)));
        said.emplace_back(std::string(1, static_cast<char>(c - 'a' + 'A')), ls(std::string(1, c)));
    }
    for (const auto& [c, word] : std::vector<std::pair<char, std::string_view>>{
             {':', w.colon}, {'_', w.underscore}, {'~', w.tilde}, {'-', w.hyphen}, {'/', w.slash}, {'.', w.dot}})
        said.emplace_back(std::string(1, c), ls(word));
    std::string known;
    for (const auto& entry : said) known += entry.first;
    // Every byte of any other character goes.
    Fst drop = minus(any_char(allowed), chars(known));
    ::fst::ArcMap(&drop, ::fst::OutputEpsilonMapper<::fst::StdArc>());
    return closure(union_of({string_map(said), drop}));
}

} // namespace

Fst field(std::string_view key, const Fst& ls_form) { return tag_field(key, spoken(ls_form)); }
Fst text_field(std::string_view key, std::string_view value) { return tag_field(key, insert(value)); }
Fst block(std::string_view cls, Fst fields, float cost) { return weight(optimize(tag_class(cls, std::move(fields))), cost); }
Fst negative_sign() { return concat({del("-"), text_field("negative", "true")}); }
Fst unordered_block(std::string_view cls, Fst fields, float cost) {
    return weight(optimize(concat({insert("tokens { " + std::string(cls) + " { "), std::move(fields), insert("} }")})), cost);
}

Fst valued(int lo, int hi, const std::function<std::string(int)>& out) {
    Pairs pairs;
    for (int v = std::max(lo, 1); v <= hi; ++v) pairs.emplace_back(str(v), out(v));
    std::vector<Fst> forms{concat({leading_zeros(), string_map(pairs)})};
    if (lo == 0) forms.push_back(concat({leading_zeros(), cross("0", out(0))}));
    return union_of(std::move(forms));
}

Fst electronic_fields(const tn::common::AddressWords& w) {
    // Closing punctuation after an address is the sentence's, split off like after any class.
    const Fst last = minus(any_char(not_space), chars(",;:!?)]\"'`."));
    const Fst user = compose(plus(any_char(not_space_or_at)), address_ls(w, not_space_or_at));
    const Fst domain = compose(concat({closure(any_char(not_space)), last}), address_ls(w, not_space));
    const Fst email = concat({field("username", user), del("@"), field("domain", domain)});
    const Fst rest = optional(field("domain", domain));
    const Fst www = concat({any_case("www.", "www."), closure(any_char(not_space)), last});
    return union_of({email, concat({any_case("https://", ""), text_field("protocol", w.https), rest}),
                     concat({any_case("http://", ""), text_field("protocol", w.http), rest}),
                     field("domain", compose(www, address_ls(w, not_space)))});
}

Fst classify_chain(ChainClasses c) {
    return classify_with({{std::move(c.money), Trail::Any},
                          {std::move(c.measure), Trail::Any},
                          {std::move(c.date), Trail::Any},
                          {std::move(c.time), Trail::Any},
                          {std::move(c.electronic), Trail::NoStop},
                          {std::move(c.telephone), Trail::Any},
                          {std::move(c.ordinal), c.ordinal_trail},
                          {std::move(c.decimal), Trail::NumberMarks},
                          {std::move(c.cardinal), Trail::NumberMarks}});
}

Fst classify_with(std::vector<ClassBlock> classes) {
    // Punctuation split off a class block costs little, so the block still wins its span.
    constexpr float kAttached = 0.01f;
    const Fst lead = chars("([\"'`:");
    const Fst trail = chars(",;:!?)]\"'`");
    // Numbers take every closing mark the sentence reader splits off.
    const Fst number_trail = union_of({trail, accept(".")});
    std::vector<Fst> tokens{weight(tag_name(plus(any_char(not_space))), 1.0f)};
    for (auto& c : classes) {
        const Fst& after = c.trail == Trail::Any ? union_of({trail, accept(".")}) : c.trail == Trail::NoStop ? trail : number_trail;
        tokens.push_back(concat({optional(concat({weight(tag_name(plus(lead)), kAttached), insert(" ")})), std::move(c.fst),
                                 optional(concat({insert(" "), weight(tag_name(plus(after)), kAttached)}))}));
    }
    const Fst token = union_of(std::move(tokens));
    const Fst run = space_run();
    return finish(union_of({concat({optional(run), token, closure(concat({run, token})), optional(run)}), run}));
}

Fst said(std::string_view key) { return read_field(key, concat({insert(" "), value()})); }
Fst said_after(std::string_view key, std::string_view word) {
    return read_field(key, concat({insert(" " + std::string(word) + " "), value()}));
}
Fst ordered(std::string_view cls, std::vector<Fst> fields) {
    return concat({del(" " + std::string(cls) + " { "), concat(std::move(fields)), del("preserve_order: true  } ")});
}

Fst unordered(std::string_view cls, std::vector<Fst> fields) {
    return concat({del(" " + std::string(cls) + " { "), concat(std::move(fields)), del(" } ")});
}

NumberVerbalizers number_verbalizers(std::string_view minus, std::string_view point) {
    NumberVerbalizers v;
    v.negative = read_field("negative", cross("true", " " + std::string(minus)));
    v.fraction = said_after("fractional_part", point);
    v.cardinal = ordered("cardinal", {optional(v.negative), said("integer")});
    v.decimal = ordered("decimal", {optional(v.negative), said("integer_part"), v.fraction, optional(said("quantity"))});
    v.ordinal = ordered("ordinal", {said("integer")});
    return v;
}

Fst electronic_verbalizer(const tn::common::AddressWords& w) {
    return union_of({ordered("electronic", {said("username"), said_after("domain", w.at)}),
                     ordered("electronic", {said("protocol"), optional(said("domain"))}), ordered("electronic", {said("domain")})});
}

} // namespace textnorm::grammars

namespace textnorm::grammars {

Fst cents_of(int lo, int hi, std::string_view rest) {
    Pairs one, both;
    for (int n = lo; n <= hi; ++n) {
        if (n % 10 == 0) one.emplace_back(str(n / 10), two(n));
        both.emplace_back(two(n), two(n));
    }
    std::vector<Fst> forms{string_map(one), concat({string_map(both), closure(del_chars(rest))})};
    if (lo == 0) forms.push_back(insert("00"));
    return union_of(std::move(forms));
}

namespace {
bool above_stand_ins(unsigned char b) { return b > 4; }
} // namespace

Fst with_currency(const Fst& fields, std::string_view major, std::string_view majors, std::string_view minor,
                  std::string_view minors) {
    const Fst names = closure(union_of({any_char(above_stand_ins), cross(kMajor, major), cross(kMajors, majors),
                                        cross(kMinor, minor), cross(kMinors, minors)}));
    return compose(fields, names);
}

} // namespace textnorm::grammars

namespace textnorm::grammars {

Fst punctuation_postprocess() {
    // Keeping a space costs a little, so the removal is the one cheapest reading.
    const auto not_space = [](unsigned char b) { return !is_space_byte(b); };
    std::vector<Fst> pieces{any_char(not_space), weight(any_char(is_space_byte), 0.001f)};
    for (std::string_view mark : {".", ",", "!", "?", ";", ":"}) pieces.push_back(cross(" " + std::string(mark), mark));
    return finish(closure(union_of(std::move(pieces))));
}

Fst english_month_first(const std::function<Fst(int)>& month, const Fst& day, const Fst& year) {
    std::vector<Fst> names;
    for (int m = 0; m < 12; ++m) names.push_back(concat({any_case(tn::en::date::MONTHS[m], ""), month(m)}));
    std::vector<Fst> endings;
    for (std::string_view e : {"st", "nd", "rd", "th"}) endings.push_back(any_case(e, ""));
    const Fst day_part = concat({day, closure(union_of(std::move(endings)))});
    const Fst closing = closure(del_chars(".,!?"));
    // After a comma the year may be missing or have any digits; after a space it has four.
    const Fst after_comma = concat({opt_spaces(), del(","), opt_spaces(), optional(compose(plus(digit()), year)), closing});
    const Fst after_space = concat({spaces(), compose(concat({digit(), digit(), digit(), digit()}), year), closing});
    return concat({union_of(std::move(names)), del_chars(" ,"), closure(del_chars(" ,")), day_part,
                   optional(union_of({after_comma, after_space}))});
}

namespace {

Fst byte_range(int lo, int hi) {
    std::string set;
    for (int b = lo; b <= hi; ++b) set += static_cast<char>(b);
    return chars(set);
}

bool non_ascii(unsigned char b) { return b >= 0x80; }
bool not_space_byte(unsigned char b) { return !is_space_byte(b); }

} // namespace

Fst han_char() {
    const Fst tail = byte_range(0x80, 0xBF);
    return dfa(union_of({concat({accept("\xE3"), byte_range(0x90, 0xBF), tail}),              // U+3400..
                         concat({accept("\xE4"), tail, tail}),                                 // ..U+4FFF
                         concat({byte_range(0xE5, 0xE9), tail, tail}),                          // U+5000..U+9FFF
                         concat({accept("\xEF"), byte_range(0xA4, 0xAB), tail}),               // U+F900..U+FAFF
                         concat({accept("\xE3\x80"), byte_range(0x85, 0x87)}),                // 々 〆 〇
                         concat({accept("\xF0"), byte_range(0xA0, 0xAF), tail, tail})}));      // U+20000..U+2FFFF
}

Fst soft_char() { return dfa(minus(any_char(non_ascii), han_char())); }

Fst classify_unspaced(std::vector<Fst> classes) {
    constexpr float kToken = 0.1f, kChar = 1.0f;
    const auto name = [&](const Fst& shape) { return weight(tag_name(compose(shape, closure(weight(any_char(), kChar)))), kToken); };
    const Fst any = any_char(not_space_byte);
    const Fst soft = soft_char();
    const Fst free = name(plus(any));
    const Fst before = name(union_of({concat({closure(any), soft}), plus(chars("([\"'`:."))}));
    const Fst between = name(union_of({soft, concat({soft, closure(any), soft})}));
    const Fst after = name(union_of({concat({soft, closure(any)}), plus(chars(",;:!?)]\"'`."))}));
    const Fst cls = union_of(std::move(classes));
    const Fst sep = insert(" ");
    const Fst pieces = concat({optional(concat({before, sep})), cls, closure(concat({sep, between, sep, cls})),
                               optional(concat({sep, after}))});
    const Fst chunk = union_of({free, pieces});
    const Fst space = tag_name(space_run());
    return finish(union_of({concat({optional(concat({space, sep})), chunk, closure(concat({sep, space, sep, chunk})),
                                    optional(concat({sep, space}))}),
                            space}));
}

} // namespace textnorm::grammars
