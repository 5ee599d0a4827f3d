/* The C interface from C: every function called, results checked and freed. Exits non-zero on failure. */
#include "textnorm.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* Checks a text result against an expected text (NULL: expects a null result) and frees it. */
static void expect_text(char* got, const char* expected, const char* what) {
    if (expected == NULL) {
        check(got == NULL, what);
    } else {
        check(got != NULL && strcmp(got, expected) == 0, what);
    }
    textnorm_string_free(got);
}

int main(void) {
    const char latin1[] = {(char)0xE9, 0};

    expect_text(itn_normalize(NULL), NULL, "itn_normalize(NULL)");
    expect_text(itn_normalize(latin1), NULL, "itn_normalize(Latin-1)");
    expect_text(itn_normalize(""), "", "itn_normalize(\"\")");
    expect_text(itn_normalize("  hello  "), "hello", "itn_normalize trims");
    expect_text(itn_normalize_with_options("  hello ", true, true), "hello", "itn_normalize_with_options");
    expect_text(itn_normalize_sentence("a  b"), "a b", "itn_normalize_sentence");
    expect_text(itn_normalize_sentence_with_options("wow!great", false, 0, false), "wow! great",
                "itn_normalize_sentence_with_options span 0");
    expect_text(itn_normalize_sentence_lang("x  y", "xx"), "x y", "itn_normalize_sentence_lang xx");
    expect_text(itn_normalize_sentence_lang("x", NULL), NULL, "itn_normalize_sentence_lang null code");
    expect_text(tn_normalize(" a "), "a", "tn_normalize");
    expect_text(tn_normalize_lang(" a ", "de"), "a", "tn_normalize_lang");
    expect_text(tn_normalize_sentence("``x``"), "\"x\"", "tn_normalize_sentence");
    expect_text(tn_normalize_sentence_lang("a\tb", "xx"), "a b", "tn_normalize_sentence_lang xx");
    expect_text(tn_normalize_sentence_with_max_span("a b", 0), "a b", "tn_normalize_sentence_with_max_span 0");
    expect_text(tn_normalize_sentence_with_max_span_lang("a b", "fr", 3), "a b",
                "tn_normalize_sentence_with_max_span_lang");
    expect_text(tn_fst_normalize_lang("abc", "xx"), NULL, "tn_fst_normalize_lang xx");
    expect_text(tn_fst_normalize_lang("abc", "EN"), NULL, "tn_fst_normalize_lang EN");
    expect_text(tn_fst_normalize_lang("abc", "english"), NULL, "tn_fst_normalize_lang english");
    expect_text(tn_fst_normalize_lang("  Hi ,there  you !", "en"), "Hi ,there you !", "tn_fst_normalize_lang en");

    check(textnorm_version() == textnorm_version(), "one version pointer");
    check(strcmp(textnorm_version(), "0.3.0") == 0, "version text");

    textnorm_custom_rules_clear();
    textnorm_custom_rule_add("twenty five", "25");
    textnorm_custom_rule_add("twenty five", "XXV");
    check(textnorm_custom_rules_count() == 1, "count 1 after adding twice");
    expect_text(itn_normalize_sentence("i paid twenty five"), "i paid XXV", "rule in a sentence");
    check(textnorm_custom_rule_remove("twenty five"), "removing the rule");
    check(!textnorm_custom_rule_remove("twenty five"), "removing a missing rule");
    check(!textnorm_custom_rule_remove(NULL), "removing null");
    expect_text(itn_normalize_sentence("i paid twenty five"), "i paid 25", "rule gone");
    textnorm_custom_rule_add(NULL, "x");
    textnorm_custom_rule_add("x", latin1);
    check(textnorm_custom_rules_count() == 0, "null and non-UTF-8 rules are ignored");
    textnorm_custom_rules_clear();
    textnorm_string_free(NULL);

    if (failures == 0) printf("all C interface checks passed\n");
    return failures == 0 ? 0 : 1;
}
