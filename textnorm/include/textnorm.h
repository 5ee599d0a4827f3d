/* Text normalization: spoken forms to written ones and back, in seven languages.
 *
 * Every text argument is a NUL-terminated UTF-8 string that the library only reads during the call.
 * Every text result is a new string owned by the caller, released with textnorm_string_free; a null
 * result means an argument was null or not UTF-8, the language code is not accepted (grammar path
 * only) or the result held a NUL byte. Any thread may call any function at any time. */
#ifndef TEXTNORM_H
#define TEXTNORM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#define TEXTNORM_NOEXCEPT noexcept
extern "C" {
#else
#define TEXTNORM_NOEXCEPT
#endif

/* Spoken to written. A max_span of 0 means 16. */
char* itn_normalize(const char* text) TEXTNORM_NOEXCEPT;
char* itn_normalize_with_options(const char* text, bool early_cardinal, bool skip_lone_second) TEXTNORM_NOEXCEPT;
char* itn_normalize_sentence(const char* text) TEXTNORM_NOEXCEPT;
char* itn_normalize_sentence_with_options(const char* text, bool early_cardinal, uint32_t max_span,
                                          bool skip_lone_second) TEXTNORM_NOEXCEPT;
char* itn_normalize_sentence_lang(const char* text, const char* lang) TEXTNORM_NOEXCEPT;

/* Written to spoken. Here a max_span of 0 is passed through and converts single tokens only. */
char* tn_normalize(const char* text) TEXTNORM_NOEXCEPT;
char* tn_normalize_lang(const char* text, const char* lang) TEXTNORM_NOEXCEPT;
char* tn_normalize_sentence(const char* text) TEXTNORM_NOEXCEPT;
char* tn_normalize_sentence_lang(const char* text, const char* lang) TEXTNORM_NOEXCEPT;
char* tn_normalize_sentence_with_max_span(const char* text, uint32_t max_span) TEXTNORM_NOEXCEPT;
char* tn_normalize_sentence_with_max_span_lang(const char* text, const char* lang, uint32_t max_span) TEXTNORM_NOEXCEPT;
/* The built-in grammar path; null for any code other than "en", "de", "es", "fr", "hi", "ja", "zh". */
char* tn_fst_normalize_lang(const char* text, const char* lang) TEXTNORM_NOEXCEPT;

/* User rules of the spoken-to-written direction (English, German, Spanish, French). */
void textnorm_custom_rule_add(const char* spoken, const char* written) TEXTNORM_NOEXCEPT;
bool textnorm_custom_rule_remove(const char* spoken) TEXTNORM_NOEXCEPT;
void textnorm_custom_rules_clear(void) TEXTNORM_NOEXCEPT;
uint32_t textnorm_custom_rules_count(void) TEXTNORM_NOEXCEPT;

/* Releases a string returned by a text function; null is ignored. */
void textnorm_string_free(char* text) TEXTNORM_NOEXCEPT;
/* A static string: never null, never to be released. */
const char* textnorm_version(void) TEXTNORM_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TEXTNORM_H */
