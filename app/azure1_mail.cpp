// TForm2: the notification mail that follows an export to the cloud.
#include "azure1.h"

#include "Dialogs.h"
#include "Error.h"
#include "SmtpMail.h"

#include <QStringList>

namespace {

// Names what the installation lacks, in the words of the settings file, before
// anything connects.
nimbrak::utilities::SmtpSettings mailSettings(const nimbrak::config::InstallSettings &s)
{
    nimbrak::utilities::SmtpSettings smtp;
    smtp.host = s.mailHost;
    smtp.user = s.mailUser;
    smtp.password = s.mailPassword;
    smtp.address = s.mailAddress;
    smtp.caFile = s.mailCaFile;
    smtp.connectTimeoutSeconds = s.mailConnectTimeoutSeconds;
    smtp.replyTimeoutSeconds = s.mailReplyTimeoutSeconds;
    const QStringList missing = nimbrak::utilities::missingSettings(
        smtp, {QStringLiteral("[Mail] Host"), QStringLiteral("[Mail] User"),
               QStringLiteral("[Mail] Password"), QStringLiteral("[Mail] Address")});
    if (!missing.isEmpty())
        throw nimbrak::Error(
            QStringLiteral("Brak ustawień poczty: %1 (plik %2 obok programu lub zmienne "
                           "środowiskowe NIMBRAK_MAIL_*)")
                .arg(missing.join(QStringLiteral(", ")), nimbrak::config::InstallSettings::fileName()));
    return smtp;
}

} // namespace

void TForm2::SendExportMail()
{
    try {
        const QString temat = ClientDataSet1->FieldByName(QStringLiteral("Temat")).toString();
        const QString subject = QStringLiteral("Wysłano wiersz z bazy lokalnej do Azure, tablica: [") +
                                TablicaMain + QStringLiteral("]  Temat wysyłki: ") + temat;
        nimbrak::utilities::sendMail(mailSettings(m_ctx.settings), subject, windowTitle());
    } catch (const std::exception &e) {
        // The export has done its part already: the failure is only reported.
        m_ctx.dialogs->message(QStringLiteral("Błąd wysyłki: ") + nimbrak::errorText(e));
        return;
    } catch (...) {
        m_ctx.dialogs->message(QStringLiteral("Błąd wysyłki: nieznany błąd"));
        return;
    }
    AddLog(QString(45, QLatin1Char('-')));
    AddLog(QStringLiteral("E-mail do autora został wysłany pomyślnie ..."));
}
