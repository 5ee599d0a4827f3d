#include "QuillmereApp/UI/MenuBar/AppcastParser.hpp"

#include <QXmlStreamReader>

namespace quillmere {

namespace {

// Only fields of a declared namespace count: plain RSS has no "version" of its own.
bool isFeedField(const QXmlStreamReader& reader, QLatin1StringView name) {
    return !reader.namespaceUri().isEmpty() && reader.name() == name;
}

void takeEnclosureVersions(const QXmlStreamAttributes& attributes, AppcastItem& item) {
    for (const auto& attribute : attributes) {
        if (attribute.namespaceUri().isEmpty()) continue;
        if (attribute.name() == QLatin1StringView("version") && item.versionString.empty())
            item.versionString = attribute.value().toString().trimmed().toStdString();
        if (attribute.name() == QLatin1StringView("shortVersionString") && item.displayVersionString.empty())
            item.displayVersionString = attribute.value().toString().trimmed().toStdString();
    }
}

} // namespace

std::optional<AppcastItem> parseLatestAppcastItem(const std::string& xml) {
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    // Entities declared in the document are never expanded.
    reader.setEntityResolver(nullptr);
    std::optional<AppcastItem> latest;
    std::optional<AppcastItem> current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.tokenType() == QXmlStreamReader::DTD) throw AppcastFeedError("The update feed is malformed.");
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1StringView("item") && reader.namespaceUri().isEmpty()) {
                current.emplace();
            } else if (current) {
                if (reader.name() == QLatin1StringView("enclosure")) {
                    takeEnclosureVersions(reader.attributes(), *current);
                } else if (isFeedField(reader, QLatin1StringView("version"))) {
                    current->versionString = reader.readElementText().trimmed().toStdString();
                } else if (isFeedField(reader, QLatin1StringView("shortVersionString"))) {
                    current->displayVersionString = reader.readElementText().trimmed().toStdString();
                } else if (reader.name() == QLatin1StringView("link") && reader.namespaceUri().isEmpty()) {
                    current->link = reader.readElementText().trimmed().toStdString();
                }
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1StringView("item") && current) {
            if (!current->versionString.empty()) {
                if (current->displayVersionString.empty()) current->displayVersionString = current->versionString;
                if (!latest || StandardVersionComparator::compareVersions(latest->versionString,
                                                                          current->versionString) < 0)
                    latest = current;
            }
            current.reset();
        }
    }
    if (reader.hasError())
        throw AppcastFeedError("The update feed is malformed: " + reader.errorString().toStdString());
    return latest;
}

} // namespace quillmere
