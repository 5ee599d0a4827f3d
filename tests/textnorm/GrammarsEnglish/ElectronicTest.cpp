// The English address class of the grammar path on cases the written-to-spoken table leaves out:
// letter case, marks that are dropped, compounds of known words, file extensions, and addresses
// inside sentences. Each expected text is also what the procedural class says.
#include <gtest/gtest.h>

#include "Grammars.hpp"

namespace textnorm_tests::en_grammars {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

TEST(GrammarsEnglishElectronic, AddressesReadAsTheProceduralClassReadsThem) {
    const Case cases[] = {
        {"John.Smith@Example.COM", "john dot smith at example dot com"},
        {"x@y.abc", "x at y dot ABC"},
        {"x@zoz.de", "x at ZOZ dot DE"},
        {"earlyaccess@x.io", "early access at x dot io"},
        {"a..b@c.org", "a dot dot b at c dot org"},
        {"a!b~c@d.net", "a b tilde c at d dot net"},
        {"n\xc3\xa9@x.com", "n at x dot com"},
        {"a@b.com/x/Data.JSON", "a at b dot com slash x slash data dot JSON"},
        {"https://x.com/proprogram", "HTTPS colon slash slash x dot com slash pro program"},
        {"https://x.com/programpro/Page.Htm", "HTTPS colon slash slash x dot com slash program pro slash page dot HTM"},
        {"HTTP://x.com/a-b_c&d+e", "HTTP colon slash slash x dot com slash a dash b underscore c ampersand d plus e"},
        {"File:///home", "file colon slash slash slash home"},
        {"www.de.example.com/photo.JPG", "WWW dot DE dot example dot com slash photo dot jpeg"},
        {"www.a.com/html", "WWW dot a dot com slash html"},
        {"Shop.Example.IT", "shop dot example dot IT"},
        {"a1.b2.info", "a one dot b two dot info"},
        {"localhost:8080/x.co", "<none>"},
        {"10.0.0.255", "one zero dot zero dot zero dot two five five"},
        {"Yes / No", "yes slash no"},
        {"Read/Write", "read slash write"},
        {"a//b", "a slash slash b"},
        {"And/Or", "<none>"},
        {"x.y", "<none>"},
        {"a@b@c.com", "<none>"},
        {"-a@b.com", "<none>"},
        {"a@b.com-", "<none>"},
        {"www.a.com/", "WWW dot a dot com slash"},
    };
    for (const auto& c : cases) {
        const std::string expected = c.expected;
        const auto answer = procedural(c.input);
        if (expected == "<none>") {
            EXPECT_FALSE(answer && answer->cls == textnorm::lib::ClassId::electronic) << c.input << " -> " << answer->text;
            EXPECT_EQ(classify(c.input).value_or("").find("electronic"), std::string::npos) << c.input << "\n" << classify(c.input).value_or("<none>");
            continue;
        }
        ASSERT_TRUE(answer) << c.input;
        EXPECT_EQ(answer->cls, textnorm::lib::ClassId::electronic) << c.input;
        EXPECT_EQ(collapse(answer->text), expected) << "procedural, " << c.input;
        const auto got = grammar_path(c.input);
        EXPECT_EQ(collapse(got.value_or("<null>")), expected) << c.input << "\n" << classify(c.input).value_or("<none>");
    }
}

TEST(GrammarsEnglishElectronic, AddressBlocksInSentences) {
    const Case sentences[] = {
        {"Write to info@example.com, then wait.", "Write to info at example dot com, then wait."},
        {"See (www.example.com/index.html) first", "See (WWW dot example dot com slash index dot HTML) first"},
        {"\"example.co.uk\" is 3 words", "\"example dot co dot UK\" is three words"},
        {"Visit example.com.", "Visit example.com."},
        {"Speed in km/h: 50", "Speed in km slash h: fifty"},
    };
    for (const auto& s : sentences)
        EXPECT_EQ(grammar_path(s.input), s.expected) << s.input << "\n" << classify(s.input).value_or("<none>");
}

TEST(GrammarsEnglishElectronic, TagsCarryTheAddressFields) {
    EXPECT_EQ(classify("ab@cd.com"),
              R"(tokens { electronic { username: "ab" domain: "cd dot com" preserve_order: true } })");
    EXPECT_EQ(classify("ftp://a.b"),
              R"(tokens { electronic { protocol: "FTP" domain: "colon slash slash a dot b" preserve_order: true } })");
}

} // namespace
} // namespace textnorm_tests::en_grammars
