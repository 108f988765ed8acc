// The window's notification mail against the test SMTP server: the subject built from
// the current table and the current local row, the caption as the body, the two log
// lines on success, and one plain box with nothing logged on every failure.
#include "FormHarness.h"
#include "SmtpInbox.h"

#include <QLineEdit>
#include <QPushButton>

using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;
using nimbrak::test::SmtpServer;

namespace {

// The subject goes on with the table name, the closing bracket and the entry's subject, so an
// empty table name gives "[]".
const QString kPrefix = QStringLiteral("Wysłano wiersz z bazy lokalnej do Azure, tablica: [");
const QString kSuccess = QStringLiteral("E-mail do autora został wysłany pomyślnie ...");

// Fills in settings that work. It has to run before startAsUser; failureShowsOneBox then spoils
// one of them between the two calls.
void useServer(FormHarness &h, const SmtpServer &server)
{
    h.settings.mailHost = server.hostPort(server.port);
    h.settings.mailUser = server.user;
    h.settings.mailPassword = server.password;
    h.settings.mailAddress = server.address;
    h.settings.mailCaFile = server.caFile;
}

// Adds local entries through the window, as a person would.
void addEntries(FormHarness &h, const QStringList &tematy)
{
    // One file serves all the entries, so they differ in their subject alone.
    const QString source = h.dir.root() + QStringLiteral("/src/plik.txt");
    h.dir.writeFile(source, "treść");
    for (const QString &temat : tematy) {
        h.widget<QLineEdit>("EdtTemat")->setText(temat);
        h.widget<QLineEdit>("EdtSciezkaDoNazwaPliku")->setText(source);
        // Queued ahead of the click, which asks for the confirmation before it returns.
        h.dialogs.answerConfirm(true);
        h.widget<QPushButton>("Button1")->click();
    }
    // Leaves the record of dialogs empty, so whatever shown() holds later comes from
    // SendExportMail.
    h.dialogs.clear();
}

// A snapshot of every log by name. Taken before and after the call, it shows added lines as well
// as lost or changed ones.
QMap<QString, QStringList> allLogs(const FormHarness &h)
{
    QMap<QString, QStringList> logs;
    for (const QString &name : FormHarness::logNames())
        logs[name] = h.logLines(qPrintable(name));
    return logs;
}

} // namespace

class TestSendExportMail : public QObject {
    Q_OBJECT
private slots:
    void sendsNotification_data();
    void sendsNotification();
    void failureShowsOneBox_data();
    void failureShowsOneBox();
};

void TestSendExportMail::sendsNotification_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("current");

    QTest::newRow("middle row, Polish subject") << QStringLiteral("Raporty2024") << 1;
    QTest::newRow("first row") << QStringLiteral("Raporty2024") << 0;
    // SendExportMail does not insist on a table: the mail still goes out, with "tablica: []" in
    // its subject. The current row here is the last of the three.
    QTest::newRow("empty table name") << QString() << 2;
}

// Calls SendExportMail directly, without an export, so it needs neither a storage account nor an
// existing table.
void TestSendExportMail::sendsNotification()
{
    QFETCH(QString, table);
    QFETCH(int, current);
    NIMBRAK_REQUIRE_SMTP(server);
    FormHarness h;
    useServer(h, server);
    TForm2 *form = h.startAsUser();
    const QString token = nimbrak::test::uniqueToken();
    const QStringList tematy = {QStringLiteral("pierwszy ") + token,
                                QStringLiteral("Zażółć gęślą jaźń ") + token,
                                QStringLiteral("trzeci ") + token};
    addEntries(h, tematy);
    // Set on the form directly, after the start, in place of a name read from config.ini.
    form->TablicaMain = table;
    form->ClientDataSet1->setRecNo(current);
    // Taken after the entries are added, so lines logged by adding them belong to the starting
    // state.
    const auto before = allLogs(h);

    form->SendExportMail();

    // Success is reported in the logs alone. The dump is given on failure because it holds the
    // text of the box that should not have come.
    QVERIFY2(h.dialogs.shown().isEmpty(), qPrintable(h.dialogs.dump()));
    const QList<QJsonObject> mails = nimbrak::test::mailsWith(server, token);
    QCOMPARE(mails.size(), 1);
    const QJsonObject mail = mails.first();
    QCOMPARE(mail.value(QStringLiteral("subject")).toString(),
             kPrefix + table + QStringLiteral("]  Temat wysyłki: ") + tematy.at(current));
    QCOMPARE(mail.value(QStringLiteral("body")).toString(), form->windowTitle());
    // The line above ties the body to the caption; this one pins the caption's own wording, so the
    // two cannot change together unnoticed.
    QCOMPARE(mail.value(QStringLiteral("body")).toString(),
             QStringLiteral("Nimbrak;    autor: Zbrowik;    ver: ") + TForm2::VersionText());
    // Sender and single recipient are the same configured address.
    QCOMPARE(mail.value(QStringLiteral("mail_from")).toString(), server.address);
    QCOMPARE(mail.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{server.address});

    // Each log must have grown by exactly the rule of 45 hyphens and the success line, with
    // everything before them unchanged.
    for (const QString &name : FormHarness::logNames())
        QCOMPARE(h.logLines(qPrintable(name)),
                 before[name] + QStringList({QString(45, QLatin1Char('-')), kSuccess}));
}

void TestSendExportMail::failureShowsOneBox_data()
{
    QTest::addColumn<QString>("variant");
    // A part of the expected message that tells this cause from the others; both certificate rows
    // share one, as they give the same kind of message.
    QTest::addColumn<QString>("fragment");

    QTest::newRow("no STARTTLS") << "plain"
                                 << "STARTTLS";
    QTest::newRow("certificate from an untrusted CA") << "untrusted"
                                                      << "Certyfikat serwera poczty";
    QTest::newRow("certificate for another host name") << "wronghost"
                                                       << "Certyfikat serwera poczty";
    QTest::newRow("wrong password") << "wrong password"
                                    << "odrzucił logowanie";
    QTest::newRow("closed port") << "closed port"
                                 << "Nie można połączyć się z serwerem poczty";
    QTest::newRow("no server configured") << "no host"
                                          << "Brak ustawień poczty: [Mail] Host (plik nimbrak-settings.ini";
}

// Each variant starts from working settings and changes a single one, so the box that appears can
// be put down to that change.
void TestSendExportMail::failureShowsOneBox()
{
    QFETCH(QString, variant);
    QFETCH(QString, fragment);
    NIMBRAK_REQUIRE_SMTP(server);
    FormHarness h;
    useServer(h, server);
    // Changed before startAsUser, like the rest of the settings. The first three variants and the
    // closed port swap the host and port, "wrong password" appends one character, and "no host"
    // empties the host.
    if (variant == QLatin1String("plain"))
        h.settings.mailHost = server.hostPort(server.plainPort);
    else if (variant == QLatin1String("untrusted"))
        h.settings.mailHost = server.hostPort(server.untrustedPort);
    else if (variant == QLatin1String("wronghost"))
        h.settings.mailHost = server.hostPort(server.wrongHostPort);
    else if (variant == QLatin1String("wrong password"))
        h.settings.mailPassword += QLatin1Char('x');
    else if (variant == QLatin1String("closed port"))
        h.settings.mailHost = QStringLiteral("127.0.0.1:%1").arg(nimbrak::test::closedPort());
    else if (variant == QLatin1String("no host"))
        h.settings.mailHost.clear();
    TForm2 *form = h.startAsUser();
    const QString token = nimbrak::test::uniqueToken();
    // One entry is enough: it gives the window a current row, and its token would give away a mail
    // that was sent after all.
    addEntries(h, {QStringLiteral("temat ") + token});
    const auto before = allLogs(h);

    form->SendExportMail();

    const QList<ScriptedDialogs::Shown> shown = h.dialogs.shown();
    // Exactly one box of any kind: a second one, or an error box in place of the plain message,
    // fails here.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, ScriptedDialogs::Message);
    const QString text = shown.first().text;
    // Checked before anything prints the text.
    QVERIFY2(!text.contains(server.password), "the password is in the box");
    // The common prefix and the cause are both required: for the closed port, "Błąd wysyłki: "
    // first and "Nie można połączyć się z serwerem poczty" somewhere in the text.
    QVERIFY2(text.startsWith(QStringLiteral("Błąd wysyłki: ")) && text.contains(fragment), qPrintable(text));
    // A failure leaves no trace in any log, not even the rule of hyphens that precedes the success
    // line.
    QCOMPARE(allLogs(h), before);
    QVERIFY(nimbrak::test::mailsWith(server, token).isEmpty());
}

QTEST_MAIN(TestSendExportMail)
#include "tst_send_export_mail.moc"
