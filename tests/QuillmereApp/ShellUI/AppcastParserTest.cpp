#include <gtest/gtest.h>

#include "../Shell/ShellFixtures.hpp"

#include "QuillmereApp/UI/MenuBar/AppcastParser.hpp"

using namespace quillmere;

namespace {

std::string feed(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:u="urn:quillmere:updates"><channel><title>Quillmere</title>)" +
           items + "</channel></rss>";
}

std::string parseFailure(const std::string& xml) {
    return shelltest::feedFailure([&] { parseLatestAppcastItem(xml); });
}

} // namespace

TEST(AppcastParserTest, TheNewestVersionedItemWithItsPage) {
    const auto xml = feed(R"(
        <item><title>1.9</title><link>https://127.0.0.1/1.9</link><u:version>109</u:version>
              <u:shortVersionString>1.9</u:shortVersionString></item>
        <item><title>1.10</title><link> https://127.0.0.1/1.10 </link>
              <enclosure url="https://127.0.0.1/q.tar" u:version="110" u:shortVersionString="1.10"/></item>
        <item><title>no version</title><link>https://127.0.0.1/x</link></item>
        <item><title>1.2</title><u:version>102</u:version></item>)");
    EXPECT_EQ(parseLatestAppcastItem(xml), (AppcastItem{"110", "1.10", "https://127.0.0.1/1.10"}));
    EXPECT_EQ(parseLatestAppcastItem(feed("<item><u:version>7</u:version></item>")), (AppcastItem{"7", "7", ""}));
}

TEST(AppcastParserTest, NoItemsOrOnlyUnversionedOnesMeanNoLatest) {
    EXPECT_EQ(parseLatestAppcastItem(feed("")), std::nullopt);
    // A plain RSS version is not the release's.
    EXPECT_EQ(parseLatestAppcastItem(feed("<item><version>9</version></item>")), std::nullopt);
}

TEST(AppcastParserTest, MalformedXmlAndDocumentTypesFail) {
    EXPECT_EQ(parseFailure(feed("<item><u:version>1</item>")).rfind("The update feed is malformed", 0), 0u);
    EXPECT_EQ(parseFailure("not xml at all").rfind("The update feed is malformed", 0), 0u);
    const std::string entities = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY v "999">]>
<rss xmlns:u="urn:quillmere:updates"><channel><item><u:version>&v;</u:version></item></channel></rss>)";
    EXPECT_EQ(parseFailure(entities), "The update feed is malformed.");
}
