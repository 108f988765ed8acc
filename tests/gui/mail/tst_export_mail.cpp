// The export of a local entry followed by the notification mail: Button2 on the local
// tab against Azurite and the test SMTP server, the mail flag read from config.ini;
// without mail settings the box is off, says why, and config.ini keeps its flag.
#include "AzuriteTables.h"
#include "CloudClientAzure.h"
#include "FormHarness.h"
#include "SmtpInbox.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;
using nimbrak::test::SmtpServer;

namespace {

// Compared as a whole log line: expected last in each log after a mail, and absent from the logs
// when no mail may go out.
const QString kSuccess = QStringLiteral("E-mail do autora został wysłany pomyślnie ...");

// A blob container with public blob reads for one test, removed afterwards.
class ScratchContainer {
public:
    // Azure container names allow no capital letters, hence toLower(). A failed creation is
    // recorded with qFail, which doesn't leave the calling test, so the caller has to check ok()
    // before using the container.
    explicit ScratchContainer(const nimbrak::cloud::StorageAccount &account)
        : m_client(account, apHTTP, 30), m_name(tabletest::uniqueTableName("mail").toLower())
    {
        TAzureResponseInfo info;
        m_created = m_client.CreateContainer(m_name, bpaBlob, info);
        if (!m_created)
            QTest::qFail(qPrintable(QStringLiteral("cannot create container %1: %2 %3")
                                        .arg(m_name)
                                        .arg(info.StatusCode)
                                        .arg(info.StatusMsg)),
                         __FILE__, __LINE__);
    }
    // Deletion is tried even if creation failed, and its result is ignored. An exception must not
    // leave the destructor: that would end the whole test program.
    ~ScratchContainer()
    {
        TAzureResponseInfo info;
        try {
            m_client.DeleteContainer(m_name, info);
        } catch (...) {
        }
    }
    bool ok() const { return m_created; }
    QString name() const { return m_name; }

private:
    TAzureClient m_client;
    QString m_name;
    bool m_created = false;
};

} // namespace

// Qt Test pairs the slots by name and runs mailFollowsExport once for each row of
// mailFollowsExport_data.
class TestExportMail : public QObject {
    Q_OBJECT
private slots:
    void mailFollowsExport_data();
    void mailFollowsExport();
};

void TestExportMail::mailFollowsExport_data()
{
    QTest::addColumn<QString>("mailFlag");
    QTest::addColumn<bool>("emptyTableName");
    QTest::addColumn<bool>("emptyFile");
    // Zero-based: the number goes to setRecNo and also indexes tematy, so 1 means the entry with
    // the Polish letters.
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("mailSetUp");

    QTest::newRow("flag T, the highlighted row's subject") << "T" << false << false << 1 << true;
    QTest::newRow("flag N, no mail") << "N" << false << false << 1 << true;
    QTest::newRow("flag T, no table chosen: no export, no mail") << "T" << true << false << 0 << true;
    QTest::newRow("flag T, empty file") << "T" << false << true << 2 << true;
    // The flag is T as in the first row, so the missing mail settings alone account for the
    // different outcome.
    QTest::newRow("flag T, mail not set up: no mail, no box") << "T" << false << false << 1 << false;
}

// Starts the window on a prepared config.ini, adds three local entries, exports the current one
// and then looks at the mails, boxes and logs. The rows part into three endings: no table chosen,
// export without mail, and export with exactly one mail.
void TestExportMail::mailFollowsExport()
{
    QFETCH(QString, mailFlag);
    QFETCH(bool, emptyTableName);
    QFETCH(bool, emptyFile);
    QFETCH(int, current);
    QFETCH(bool, mailSetUp);
    REQUIRE_AZURITE(account);
    NIMBRAK_REQUIRE_SMTP(server);

    nimbrak::cloud::TableService service(account);
    // Table and container are declared before the harness, so they are destroyed after it and
    // outlast the window that uses them.
    tabletest::ScratchTable table(service, "mail");
    QVERIFY(table.ok());
    ScratchContainer container(account);
    QVERIFY(container.ok());
    // In the row without a table the scratch table still exists; its name is just kept out of
    // config.ini.
    const QString tableName = emptyTableName ? QString() : table.name();

    FormHarness h;
    h.account = account;
    h.settings.storageConnectionString = nimbrak::test::envValue(nimbrak::test::kStorageConnectionStringVar);
    h.settings.storageContainer = container.name();
    if (mailSetUp) {
        h.settings.mailHost = server.hostPort(server.port);
        h.settings.mailUser = server.user;
        h.settings.mailPassword = server.password;
        h.settings.mailAddress = server.address;
        h.settings.mailCaFile = server.caFile;
    }
    // The configuration has to be written before startAsUser, since the flag and the table name
    // are expected in the form right after the start. The table name is stored scrambled, and the
    // comparison with TablicaMain below shows that it is read back in plain form.
    QByteArray extra = "mail=" + mailFlag.toLatin1() + "\n";
    if (!tableName.isEmpty())
        extra +=
            "NazTab=" +
            nimbrak::config::ScrambleTableName(tableName, QString::fromLatin1(FormHarness::kTableNameKey))
                .toUtf8() +
            "\n";
    h.writeUserConfig(extra);
    TForm2 *form = h.startAsUser();
    QCOMPARE(form->MailOnExport(), mailFlag);
    QCOMPARE(form->TablicaMain, tableName);
    auto *box = h.widget<QCheckBox>("CheckBoxMail");
    QCOMPARE(box->isEnabled(), mailSetUp);
    // With no mail settings the box is unchecked although MailOnExport() still gives T: the box
    // shows what will happen, the flag what was chosen.
    QCOMPARE(box->isChecked(), mailSetUp && mailFlag == QLatin1String("T"));
    auto *reason = h.widget<QLabel>("LabelMailStan");
    QCOMPARE(reason->isHidden(), mailSetUp);
    if (!mailSetUp)
        QCOMPARE(reason->text(),
                 QStringLiteral("Poczta nie jest skonfigurowana (brak [Mail] w nimbrak-settings.ini)"));

    const QString token = nimbrak::test::uniqueToken();
    // The token is in all three subjects, so a mail sent for the wrong row is found too and then
    // fails the subject comparison.
    const QStringList tematy = {QStringLiteral("pierwszy ") + token,
                                QStringLiteral("Zażółć gęślą jaźń ") + token,
                                QStringLiteral("trzeci ") + token};
    const QString source = h.dir.root() + QStringLiteral("/src/raport.txt");
    h.dir.writeFile(source, emptyFile ? QByteArray() : QByteArray("treść raportu"));
    for (const QString &temat : tematy) {
        h.widget<QLineEdit>("EdtTemat")->setText(temat);
        h.widget<QLineEdit>("EdtSciezkaDoNazwaPliku")->setText(source);
        // The answer is queued before the click, because the question is asked while click() is
        // still running.
        h.dialogs.answerConfirm(true);
        h.widget<QPushButton>("Button1")->click();
    }
    // Boxes from adding the entries must not count in the checks on the export.
    h.dialogs.clear();

    auto *tabs = h.widget<QTabWidget>("PageControl1");
    tabs->setCurrentWidget(h.widget("TabSheetBazaLokalna"));
    form->ClientDataSet1->setRecNo(current);
    h.dialogs.answerConfirm(true);
    h.widget<QPushButton>("Button2")->click();

    // The single queued answer was used in every row, so the confirmation comes even when no table
    // is chosen.
    QCOMPARE(h.dialogs.unusedAnswers(), 0);
    // Read straight after the click with no waiting: the test relies on the mail being delivered
    // before click() returns.
    const QList<QJsonObject> mails = nimbrak::test::mailsWith(server, token);
    if (emptyTableName) {
        // Nothing is exported before a table is chosen, so nothing is announced either.
        const QStringList errors = h.dialogs.texts(ScriptedDialogs::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Nie wybrano bieżącej Tablicy Azure.")),
                 qPrintable(errors.first()));
        QVERIFY(mails.isEmpty());
        for (const QString &name : FormHarness::logNames())
            QVERIFY2(!h.logLines(qPrintable(name)).contains(kSuccess), qPrintable(name));
        return;
    }
    // Checked first so that a mail failure is reported with its own text instead of as a missing
    // mail further down.
    for (const QString &text : h.dialogs.texts(ScriptedDialogs::Message))
        QVERIFY2(!text.startsWith(QStringLiteral("Błąd wysyłki")), qPrintable(text));
    // The export itself went through, so what follows is the flag's doing.
    QVERIFY2(h.logLines("MemoLog").contains(
                 QStringLiteral("Wybrany wiersz z danymi został wysłany do Azure Table Starage !")),
             qPrintable(h.logLines("MemoLog").join(QLatin1Char('\n'))));
    const QStringList mailLines = {QString(45, QLatin1Char('-')), kSuccess};
    if (mailFlag == QLatin1String("N") || !mailSetUp) {
        QVERIFY(mails.isEmpty());
        QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message), QStringList());
        for (const QString &name : FormHarness::logNames())
            QVERIFY2(!h.logLines(qPrintable(name)).contains(kSuccess), qPrintable(name));
        // The window is stopped before the file is read, so a flag written on closing would be
        // seen. In the row without mail settings this shows that the unchecked box does not turn
        // the stored T into N.
        h.stop();
        QCOMPARE(nimbrak::config::IniFile(h.configPath()).readString(QStringLiteral("Security"), QStringLiteral("mail")),
                 mailFlag);
        return;
    }
    QCOMPARE(mails.size(), 1);
    // For current = 1 the subject has to end in the second entry's text, not in that of the entry
    // added last.
    QCOMPARE(mails.first().value(QStringLiteral("subject")).toString(),
             QStringLiteral("Wysłano wiersz z bazy lokalnej do Azure, tablica: [") + tableName +
                 QStringLiteral("]  Temat wysyłki: ") + tematy.at(current));
    QCOMPARE(mails.first().value(QStringLiteral("body")).toString(), form->windowTitle());
    // The export writes lines of its own, so only the tail is compared: with 7 lines, mid(5)
    // leaves the last two, the rule of 45 hyphens and the success line.
    for (const QString &name : FormHarness::logNames())
        QCOMPARE(h.logLines(qPrintable(name)).mid(h.logLines(qPrintable(name)).size() - 2), mailLines);
}

QTEST_MAIN(TestExportMail)
#include "tst_export_mail.moc"
