#include <gtest/gtest.h>

#include "Platform/LLM/ChatTemplate.hpp"
#include "Platform/LLM/LLMError.hpp"

namespace {
using quill::llm::ChatTemplate;
using quill::llm::LLMError;

TEST(LLMChatTemplate, RendersTheLanguageSubset) {
    const nlohmann::json ctx{{"messages", {{{"role", "user"}, {"content", " hi "}}, {{"role", "assistant"}, {"content", "yo"}}}},
                             {"flag", false},
                             {"data", {{"b", 1}, {"a", {1, 2}}}}};
    const std::vector<std::pair<std::string, std::string>> cases{
        {"{% for m in messages %}{{ loop.index0 }}{{ m.role[0] }}{% if loop.last %}!{% endif %}{% endfor %}", "0u1a!"},
        {"{{ 'abcdef'[::-1] }}|{{ [1,2,3,4][::-2] }}|{{ 'abcdef'[1:-1] }}|{{ 'abc'[-1] }}", "fedcba|[4, 2]|bcde|c"},
        {"{% set ns = namespace(n=0) %}{% for m in messages %}{% set ns.n = ns.n + 1 %}{% endfor %}{{ ns.n }}", "2"},
        {"{% set x = 1 %}{% for m in messages %}{% set x = 5 %}{% endfor %}{{ x }}", "1"},
        {"{{ messages|length }} {{ messages[0].content|trim }} {{ data|tojson }}", "2 hi {\"a\": [1, 2], \"b\": 1}"},
        {"{{ 'a,b,c'.split(',')[-1] }}{{ '--x--'.strip('-') }}{{ 'xx'.lstrip('x') }}.{{ 'ab'.replace('a', 'z') }}", "cx.zb"},
        {"{{ 'hello'.startswith('he') }} {{ 'hello'.endswith('lo') }} {{ 'ell' in 'hello' }} {{ 3 not in [1,2] }}", "True True True True"},
        {"{% if flag is false %}F{% elif flag %}T{% else %}E{% endif %}{{ undefinedthing is defined }}{{ none is none }}{{ 'x' is string }}", "FFalseTrueTrue"},
        {"{% macro greet(name, punct='!') %}Hi {{ name }}{{ punct }}{% endmacro %}{{ greet('A') }} {{ greet('B', '?') }}", "Hi A! Hi B?"},
        {"a  {{- ' b ' -}}  c\n{%- if true %}\n  d\n{%- endif %}", "a b c  d"},
        {"{% for i in range(3) %}{% if i == 1 %}{% continue %}{% endif %}{{ i }}{% endfor %}", "02"},
        {"{{ 7 // 2 }} {{ 7 % 3 }} {{ 'a' ~ 1 }} {{ 1 if flag else 2 }}", "3 1 a1 2"},
        {"line\n{% if true %}\nkept\n{% endif %}\nend", "line\nkept\nend"},
    };
    for (const auto& [source, expected] : cases) {
        SCOPED_TRACE(source);
        EXPECT_EQ(ChatTemplate(source).render(ctx), expected);
    }
}

TEST(LLMChatTemplate, RunawayTemplatesStopWithAClearError) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"{% macro f(n) %}{{ f(n) }}{% endmacro %}{{ f(1) }}", "nests too deeply"},
        {"{% for i in range(100000) %}{% for j in range(100000) %}{{ j }}{% endfor %}{% endfor %}", "stopped"},
        {"{% set s = namespace(t='x') %}{% for i in range(64) %}{% set s.t = s.t ~ s.t %}{% endfor %}", "too large"},
        {"{{ raise_exception('no tools here') }}", "raised: no tools here"},
        {"{% if x %}", "missing"},
        {"{{ 1 + }}", "unexpected end of expression"},
    };
    for (const auto& [source, expected] : cases) {
        SCOPED_TRACE(source);
        try {
            ChatTemplate(source).render(nlohmann::json::object());
            ADD_FAILURE() << "rendered";
        } catch (const LLMError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

} // namespace
