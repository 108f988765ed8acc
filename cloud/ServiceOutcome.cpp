#include "ServiceOutcome.h"

#include "HttpTransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

namespace nimbrak::cloud {

namespace {

// The Message of an XML error body (<Error><Code/><Message/></Error>), or empty.
QString xmlErrorMessage(const QByteArray &body)
{
    QXmlStreamReader xml(body);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Error"))
        return {};
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Message"))
            return xml.readElementText().trimmed();
        xml.skipCurrentElement();
    }
    return {};
}

} // namespace

void readErrorBody(const QByteArray &body, ServiceOutcome &o)
{
    // The table service answers in JSON, the blob service (and the table service on a
    // refused signature) in XML; the body is only a courtesy, so one we cannot read
    // is simply skipped.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonObject err = doc.object().value(QLatin1String("odata.error")).toObject();
    o.errorMessage = err.value(QLatin1String("message")).toObject().value(QLatin1String("value")).toString();
    if (o.errorCode.isEmpty())
        o.errorCode = err.value(QLatin1String("code")).toString().toUtf8();
    if (doc.isNull())
        o.errorMessage = xmlErrorMessage(body);
}

ServiceOutcome outcomeOf(const HttpResponse &r)
{
    ServiceOutcome o;
    o.status = r.status;
    o.reason = r.reason;
    o.errorCode = r.header("x-ms-error-code");
    if (r.status >= 300 && !r.body.isEmpty())
        readErrorBody(r.body, o);
    return o;
}

QString refusalText(const ServiceOutcome &o)
{
    const QString reason = QString::fromUtf8(o.reason).trimmed();
    QString text = QString::number(o.status);
    if (!reason.isEmpty())
        text += QLatin1Char(' ') + reason;
    if (!o.errorCode.isEmpty())
        text += QStringLiteral(" (%1)").arg(QString::fromUtf8(o.errorCode));
    // The first line only: Azure adds the request id and the time below it.
    const QString message = o.errorMessage.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (!message.isEmpty() && message != reason)
        text += QStringLiteral(": ") + message;
    return text;
}

} // namespace nimbrak::cloud
