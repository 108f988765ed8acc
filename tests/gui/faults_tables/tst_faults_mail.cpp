// The export's notification mail with a sick network or a sick server between the
// window and the test SMTP server (STARTTLS, AUTH LOGIN): refused, silent, cut in
// either direction at several depths of the dialogue, slow, and answered with an
// SMTP error or nonsense instead of the greeting. Each row checks the one box the
// user sees, that the logs stay as they were on a failure, that the inbox holds
// no mail or exactly one, and that the password shows nowhere.
#include "FaultProxy.h"
#include "FormHarness.h"
#include "SmtpInbox.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

using nimbrak::test::FaultProxy;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;
using nimbrak::test::SmtpServer;

namespace {

const QString kSuccess = QStringLiteral("E-mail do autora został wysłany pomyślnie ...");
const QString kFailed = QStringLiteral("Błąd wysyłki: ");

struct MailFault {
    const char *name;
    FaultProxy::Fault fault; // on the one connection the mail makes
    bool closedPort;         // the proxy's port refuses connections instead
    int minMails, maxMails;  // in the inbox afterwards
    QString fragment;        // in the box's text; empty: the success lines instead
    int subjectPadding = 0;  // characters added to the subject, for a message that takes long to send
};

QList<MailFault> mailFaults()
{
    using F = FaultProxy::Fault;
    const QString noConnect = QStringLiteral("Nie można połączyć się z serwerem poczty");
    const QString noAnswer = QStringLiteral("nie odpowiedział w wyznaczonym czasie");
    const QString broken = QStringLiteral("nie powiodła się");
    const QString noTls = QStringLiteral("Nie udało się nawiązać szyfrowanego połączenia");
    const QString refused = QStringLiteral("odmówił obsługi");
    const QString mayHaveArrived = QStringLiteral("wiadomość mogła dotrzeć");
    return {
        {"port closed", F::forward(), true, 0, 0, noConnect},
        {"accepted and closed at once", F::refuse(), false, 0, 0, broken},
        {"silent", F::silent(), false, 0, 0, noAnswer},
        {"EHLO cut", F::cutRequest(5), false, 0, 0, broken},
        {"cut in the TLS handshake (client)", F::cutRequest(60), false, 0, 0, noTls},
        {"cut while the message goes out", F::cutRequest(1000), false, 0, 0, mayHaveArrived},
        {"greeting cut", F::cutAnswer(10), false, 0, 0, broken},
        {"EHLO reply cut", F::cutAnswer(120), false, 0, 0, broken},
        {"cut in the TLS handshake (server)", F::cutAnswer(700), false, 0, 0, noTls},
        {"cut in the encrypted dialogue (server)", F::cutAnswer(1000), false, 0, 0, broken},
        {"cut in the login (server)", F::cutAnswer(1180), false, 0, 0, broken},
        // The server took the mail; its answer to the end of the message is lost. A long
        // subject makes a message of some 7 kB after a dialogue of some 1.5 kB, so 5,000
        // bytes of request fall inside the message whatever the TLS handshake took (a
        // fixed cut in the answer moved with the test certificate's size).
        {"answer to the message lost", F::loseAnswerAfterRequest(5000), false, 1, 1, mayHaveArrived, 3000},
        {"slow, 256 bytes every 40 ms", F::delay(40, 256), false, 1, 1, QString()},
        {"421 instead of the greeting", F::serviceError(421), false, 0, 0, refused + QStringLiteral(" (")},
        {"554 instead of the greeting", F::reply("554 5.3.2 Service not available\r\n"), false, 0, 0,
         refused + QStringLiteral(" (")},
        {"nonsense instead of the greeting", F::malformed(), false, 0, 0, broken},
        {"greeting ends half-way", F::truncated(), false, 0, 0, broken},
    };
}

QMap<QString, QStringList> allLogs(const FormHarness &h)
{
    QMap<QString, QStringList> logs;
    for (const QString &name : FormHarness::logNames())
        logs[name] = h.logLines(qPrintable(name));
    return logs;
}

} // namespace

class TestFaultsMail : public QObject {
    Q_OBJECT
private slots:
    void mail_data();
    void mail();
};

void TestFaultsMail::mail_data()
{
    QTest::addColumn<int>("faultIndex");
    const QList<MailFault> faults = mailFaults();
    for (int i = 0; i < faults.size(); ++i)
        QTest::newRow(faults.at(i).name) << i;
}

void TestFaultsMail::mail()
{
    QFETCH(int, faultIndex);
    const MailFault mf = mailFaults().at(faultIndex);
    NIMBRAK_REQUIRE_SMTP(server);
    FaultProxy proxy(quint16(server.port.toUInt()), FaultProxy::Upstream::Raw);

    FormHarness h;
    h.settings.mailHost = server.hostPort(QString::number(proxy.port()));
    h.settings.mailUser = server.user;
    h.settings.mailPassword = server.password;
    h.settings.mailAddress = server.address;
    h.settings.mailCaFile = server.caFile;
    // A silent server costs this long, nothing more.
    h.settings.mailConnectTimeoutSeconds = 2;
    h.settings.mailReplyTimeoutSeconds = 2;
    TForm2 *form = h.startAsUser();
    const QString token = nimbrak::test::uniqueToken();
    const QString source = h.dir.root() + QStringLiteral("/src/plik.txt");
    h.dir.writeFile(source, "treść");
    h.widget<QLineEdit>("EdtTemat")
        ->setText(QStringLiteral("Zażółć ") + token + QString(mf.subjectPadding, QLatin1Char('x')));
    h.widget<QLineEdit>("EdtSciezkaDoNazwaPliku")->setText(source);
    h.dialogs.answerConfirm(true);
    h.widget<QPushButton>("Button1")->click();
    h.dialogs.clear();
    form->TablicaMain = QStringLiteral("Raporty");
    const auto before = allLogs(h);

    if (mf.closedPort)
        proxy.setListening(false);
    else
        proxy.onConnection(1, mf.fault);
    QElapsedTimer clock;
    clock.start();
    form->SendExportMail();
    const qint64 waited = clock.elapsed();

    const QList<ScriptedDialogs::Shown> shown = h.dialogs.shown();
    const auto after = allLogs(h);
    for (const QString &name : FormHarness::logNames())
        QVERIFY2(!after[name].join(QLatin1Char('\n')).contains(server.password), "the password is in a log");
    const int mails = int(nimbrak::test::mailsWith(server, token).size());
    QVERIFY2(mails >= mf.minMails && mails <= mf.maxMails, qPrintable(QString::number(mails)));
    QVERIFY2(waited < 15000, qPrintable(QString::number(waited)));

    if (mf.fragment.isEmpty()) {
        QVERIFY2(shown.isEmpty(), qPrintable(h.dialogs.dump()));
        for (const QString &name : FormHarness::logNames())
            QCOMPARE(after[name], before[name] + QStringList({QString(45, QLatin1Char('-')), kSuccess}));
        return;
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, ScriptedDialogs::Message);
    const QString text = shown.first().text;
    QVERIFY2(!text.contains(server.password), "the password is in the box");
    QVERIFY2(text.startsWith(kFailed) && text.contains(mf.fragment), qPrintable(text));
    QCOMPARE(after, before);
}

QTEST_MAIN(TestFaultsMail)
#include "tst_faults_mail.moc"
