// Readers of the blob service's listing pages (blobs and containers).
#include "CloudClientAzure.h"

#include "BlobInternals.h"
#include "Error.h"

#include <QXmlStreamReader>

#include <functional>

namespace {

// Text of the current element, leaving the reader on its end tag. With Encoded="true" the text is
// percent-decoded as UTF-8, so "a%20b" gives "a b"; without that attribute "a%20b" stays as
// written, since the percent sign then belongs to the name.
QString ElementText(QXmlStreamReader &AXml)
{
    // The attribute has to be read first: readElementText moves the reader on to the end tag,
    // where the start tag's attributes are gone.
    const bool encoded = AXml.attributes().value(QLatin1String("Encoded")) == QLatin1String("true");
    const QString text = AXml.readElementText(QXmlStreamReader::IncludeChildElements);
    return encoded ? QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8())) : text;
}

// The parser's error string is empty when the XML is well formed but its root element is another
// one; the message then ends after the colon.
nimbrak::Error BadListing(const QXmlStreamReader &AXml)
{
    return nimbrak::Error(
        QStringLiteral("Niepoprawna odpowiedź usługi Azure Storage (lista): %1").arg(AXml.errorString()));
}

// Walks one listing page: its NextMarker, and each entry of the list element
// (Blobs or Containers) handed to AEntry with the reader on the entry's start.
// Throws nimbrak::Error on a body that is not such a page.
QString ReadEnumeration(const QByteArray &ABody, QLatin1String AList,
                        const std::function<void(QXmlStreamReader &)> &AEntry)
{
    QString nextMarker;
    QXmlStreamReader xml(ABody);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("EnumerationResults"))
        throw BadListing(xml);
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("NextMarker")) {
            // A child element inside NextMarker is a parse error here, which the check after the
            // loop turns into an exception.
            nextMarker = xml.readElementText();
        } else if (xml.name() == AList) {
            // AEntry must consume its entry up to the matching end tag. Stopping earlier would
            // make this loop take the entry's children for further entries, or end the list at the
            // entry's own end tag.
            while (xml.readNextStartElement())
                AEntry(xml);
        } else {
            xml.skipCurrentElement();
        }
    }
    // readNextStartElement returns false both at an end tag and on an error, so the loops end the
    // same way for either. Without this check a page cut off halfway would pass for a complete,
    // shorter listing.
    if (xml.hasError())
        throw BadListing(xml);
    return nextMarker;
}

} // namespace

// Prefixes and blobs go to separate lists, each in page order. If the body turns out malformed,
// the exception discards the entries gathered so far along with the local page.
TAzureClient::ListPage TAzureClient::ParseBlobListPage(const QByteArray &ABody)
{
    ListPage page;
    page.nextMarker = ReadEnumeration(ABody, QLatin1String("Blobs"), [&page](QXmlStreamReader &xml) {
        if (xml.name() == QLatin1String("BlobPrefix")) {
            QString name;
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("Name"))
                    name = ElementText(xml);
                else
                    xml.skipCurrentElement();
            }
            page.prefixes.append(name);
        } else if (xml.name() == QLatin1String("Blob")) {
            TAzureBlobObject blob;
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("Name")) {
                    blob.Name = ElementText(xml);
                } else if (xml.name() == QLatin1String("Properties")) {
                    while (xml.readNextStartElement()) {
                        // A length that is not a plain decimal number becomes 0, and a date that
                        // cannot be parsed becomes an invalid QDateTime; neither rejects the page.
                        if (xml.name() == QLatin1String("Content-Length"))
                            blob.Size = nimbrak::cloud::strictInteger(xml.readElementText(), 0);
                        else if (xml.name() == QLatin1String("Last-Modified"))
                            blob.LastModified = ParseLastModified(xml.readElementText());
                        else
                            xml.skipCurrentElement();
                    }
                } else {
                    xml.skipCurrentElement();
                }
            }
            page.blobs.append(blob);
        } else {
            xml.skipCurrentElement();
        }
    });
    return page;
}

QStringList TAzureClient::ParseContainerListPage(const QByteArray &ABody, QString &ANextMarker)
{
    // Cleared before parsing, so that a throw leaves the caller with an empty marker and not the
    // one from the previous page.
    ANextMarker.clear();
    QStringList names;
    ANextMarker = ReadEnumeration(ABody, QLatin1String("Containers"), [&names](QXmlStreamReader &xml) {
        if (xml.name() == QLatin1String("Container")) {
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("Name"))
                    names.append(ElementText(xml));
                else
                    xml.skipCurrentElement();
            }
        } else {
            xml.skipCurrentElement();
        }
    });
    return names;
}
