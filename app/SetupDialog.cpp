/*
 * Collects a storage account, a container and optional mail settings, tries them out on request
 * and, on OK, prepares the storage and writes the settings. readFields() and readMail() turn the
 * edits into values and show their own complaint, so the callers just return on false. save()
 * keeps a fixed order of reading, preparing, writing and accepting, and a failure on the way
 * leaves the dialog open. RunSetup() drives the dialog, then shows a newly made password. An
 * emulator started here is shared from the dialog to the outcome, which keeps it alive.
 */
#include "SetupDialog.h"

#include "Error.h"
#include "LocalEmulator.h"
#include "SmtpMail.h"

#include <QClipboard>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>

namespace nimbrak::setup {

namespace {

QLineEdit *field(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

// Push buttons in a QDialog are auto-default, so Enter in an edit would press one of them. With
// that off, Enter presses nothing unless a default is set, as AdminPasswordDialog does for its OK.
QPushButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The widgets end up owned by the dialog or its pages, so the raw pointers in the members own
// nothing. programDir is searched here for the emulator script and kept for save(), which writes
// the settings there.
SetupDialog::SetupDialog(const QString &programDir, QWidget *parent) : QDialog(parent), m_programDir(programDir)
{
    setObjectName(QStringLiteral("SetupDialog"));
    setWindowTitle(QStringLiteral("Nimbrak - konto Azure Storage"));
    auto *outer = new QVBoxLayout(this);
    auto *pages = new QTabWidget(this);
    m_pages = pages;
    pages->setObjectName(QStringLiteral("SetupPages"));
    outer->addWidget(pages);
    auto *accountPage = new QWidget(pages);
    accountPage->setObjectName(QStringLiteral("PageKonto"));
    pages->addTab(accountPage, QStringLiteral("Konto Azure Storage"));
    auto *layout = new QVBoxLayout(accountPage);
    auto *intro = new QLabel(QStringLiteral("Podaj konto Azure Storage, w którym program będzie przechowywał pliki "
                                            "i tablice: ciąg połączenia albo nazwę konta, klucz i sufiks "
                                            "punktu końcowego. \"Pomiń\" uruchamia program bez chmury."),
                             this);
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::PlainText);
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    m_connectionString = field(this, "EdtConnectionString");
    // The string holds the account key: shown only while it is typed.
    m_connectionString->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    m_connectionString->setPlaceholderText(
        QStringLiteral("DefaultEndpointsProtocol=https;AccountName=…;AccountKey=…;EndpointSuffix=core.windows.net"));
    form->addRow(QStringLiteral("Ciąg połączenia:"), m_connectionString);
    m_accountName = field(this, "EdtAccountName");
    form->addRow(QStringLiteral("albo nazwa konta:"), m_accountName);
    m_accountKey = field(this, "EdtAccountKey");
    m_accountKey->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("klucz konta:"), m_accountKey);
    m_endpointSuffix = field(this, "EdtEndpointSuffix");
    // Preset, not required: readFields() falls back to the same suffix when the edit is emptied.
    m_endpointSuffix->setText(QStringLiteral("core.windows.net"));
    form->addRow(QStringLiteral("sufiks punktu końcowego:"), m_endpointSuffix);
    m_container = field(this, "EdtContainer");
    m_container->setText(defaultContainer());
    form->addRow(QStringLiteral("Kontener:"), m_container);
    layout->addLayout(form);

    auto *tools = new QHBoxLayout;
    QPushButton *checkButton = button(this, "BtnSprawdz", QStringLiteral("Sprawdź połączenie"));
    tools->addWidget(checkButton);
    connect(checkButton, &QPushButton::clicked, this, [this] { check(); });
    m_script = LocalEmulator::findScript(programDir);
    // The emulator needs both its script and a node executable on the PATH. Without either one the
    // button is not made and m_emulatorButton stays null.
    if (!m_script.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        m_emulatorButton = button(this, "BtnEmulator", QStringLiteral("Użyj lokalnego emulatora"));
        tools->addWidget(m_emulatorButton);
        connect(m_emulatorButton, &QPushButton::clicked, this, [this] { useEmulator(); });
    }
    tools->addStretch();
    layout->addLayout(tools);

    m_answers = new QPlainTextEdit(this);
    m_answers->setObjectName(QStringLiteral("MemoSprawdzenie"));
    m_answers->setReadOnly(true);
    layout->addWidget(m_answers);

    auto *mailPage = new QWidget(pages);
    mailPage->setObjectName(QStringLiteral("PagePoczta"));
    pages->addTab(mailPage, QStringLiteral("Poczta (opcjonalnie)"));
    auto *mailLayout = new QVBoxLayout(mailPage);
    auto *mailIntro = new QLabel(QStringLiteral("Serwer poczty dla powiadomień o wysyłce do Azure (STARTTLS, TLS 1.2). "
                                                "Puste pola: bez powiadomień."),
                                 mailPage);
    mailIntro->setWordWrap(true);
    mailIntro->setTextFormat(Qt::PlainText);
    mailLayout->addWidget(mailIntro);
    auto *mailForm = new QFormLayout;
    m_mailHost = field(mailPage, "EdtMailHost");
    m_mailHost->setPlaceholderText(QStringLiteral("serwer:587"));
    mailForm->addRow(QStringLiteral("Serwer:"), m_mailHost);
    m_mailUser = field(mailPage, "EdtMailUser");
    mailForm->addRow(QStringLiteral("Użytkownik:"), m_mailUser);
    m_mailPassword = field(mailPage, "EdtMailPassword");
    m_mailPassword->setEchoMode(QLineEdit::Password);
    mailForm->addRow(QStringLiteral("Hasło:"), m_mailPassword);
    m_mailAddress = field(mailPage, "EdtMailAddress");
    mailForm->addRow(QStringLiteral("Adres powiadomień:"), m_mailAddress);
    m_mailCaFile = field(mailPage, "EdtMailCaFile");
    mailForm->addRow(QStringLiteral("Dodatkowe certyfikaty CA (plik):"), m_mailCaFile);
    mailLayout->addLayout(mailForm);
    QPushButton *testMail = button(mailPage, "BtnTestMail", QStringLiteral("Wyślij wiadomość próbną"));
    mailLayout->addWidget(testMail, 0, Qt::AlignLeft);
    connect(testMail, &QPushButton::clicked, this, [this] { sendTestMail(); });
    m_mailAnswers = new QPlainTextEdit(mailPage);
    m_mailAnswers->setObjectName(QStringLiteral("MemoPoczta"));
    m_mailAnswers->setReadOnly(true);
    mailLayout->addWidget(m_mailAnswers);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton *ok = button(this, "BtnOK", QStringLiteral("OK"));
    QPushButton *skip = button(this, "BtnPomin", QStringLiteral("Pomiń"));
    buttons->addWidget(ok);
    buttons->addWidget(skip);
    outer->addLayout(buttons);
    // OK does not close the dialog by itself: save() calls accept() once everything has succeeded.
    // The other button rejects at once, so nothing is created or written.
    connect(ok, &QPushButton::clicked, this, [this] { save(); });
    connect(skip, &QPushButton::clicked, this, &QDialog::reject);
    resize(640, 420);
}

SetupDialog::~SetupDialog() = default;

// Replaces the default name set by the constructor. The name is not checked here but in
// readFields(), when an action needs it.
void SetupDialog::setContainer(const QString &name)
{
    m_container->setText(name);
}

// Replaces the earlier text, so the memo shows the last action's answers alone.
void SetupDialog::showAnswers(const QStringList &lines)
{
    m_answers->setPlainText(lines.join(QLatin1Char('\n')));
}

// A connection string wins over the separate fields, which are read when it is empty and a name is
// given. Both ways go through the same parser. The outputs can be set even on false: with a bad
// container name all three are already filled, so use them after true alone.
bool SetupDialog::readFields(nimbrak::cloud::StorageAccount *account, QString *connectionString, QString *container)
{
    QString cs = m_connectionString->text().trimmed();
    if (cs.isEmpty() && !m_accountName->text().trimmed().isEmpty()) {
        const QString suffix = m_endpointSuffix->text().trimmed();
        // The three-argument arg() substitutes in one pass, so a "%3" inside a typed value is not
        // replaced again. Name "abc" with an empty suffix gives AccountName=abc and
        // EndpointSuffix=core.windows.net.
        cs = QStringLiteral("DefaultEndpointsProtocol=https;AccountName=%1;AccountKey=%2;EndpointSuffix=%3")
                 .arg(m_accountName->text().trimmed(), m_accountKey->text().trimmed(),
                      suffix.isEmpty() ? QStringLiteral("core.windows.net") : suffix);
    }
    if (cs.isEmpty()) {
        showAnswers({QStringLiteral("Podaj ciąg połączenia albo nazwę i klucz konta.")});
        return false;
    }
    try {
        *account = nimbrak::cloud::StorageAccount::fromConnectionString(cs);
    } catch (const std::exception &e) {
        showAnswers({errorText(e)});
        return false;
    }
    *connectionString = cs;
    *container = m_container->text().trimmed();
    if (!ValidContainerName(*container)) {
        showAnswers({QStringLiteral("Nazwa kontenera musi mieć od 3 do 63 znaków: małe litery, cyfry i pojedyncze "
                             "łączniki, na początku i na końcu litera albo cyfra.")});
        return false;
    }
    return true;
}

// Tries the fields as they stand and stores nothing, neither in the cloud nor in the settings.
void SetupDialog::check()
{
    nimbrak::cloud::StorageAccount account;
    QString cs, container;
    if (!readFields(&account, &cs, &container))
        return;
    const Report report = CheckStorage(account, container);
    QString summary = report.ok ? QStringLiteral("Połączenie z chmurą działa.")
                                : QStringLiteral("Połączenie z chmurą nie działa w pełni.");
    // Here report.ok is false, because a missing container fails the blob check. Yet OK can still
    // succeed, as save() creates the container, so this summary replaces the failing one.
    if (report.onlyContainerMissing)
        summary = QStringLiteral("Połączenie z chmurą działa; kontener zostanie utworzony po naciśnięciu OK.");
    showAnswers(report.lines + QStringList{summary});
}

// The form is filled after the emulator has answered. If it does not start, the reason is shown
// and the fields and any earlier m_emulator stay as they were.
void SetupDialog::useEmulator()
{
    // The usual ports when they are free, others otherwise.
    LocalEmulator::Entry entry;
    LocalEmulator::choosePorts(entry);
    entry.script = m_script;
    entry.dataDir = LocalEmulator::defaultDataDir();
    auto emulator = std::make_shared<LocalEmulator>(entry);
    QString why;
    if (!emulator->ensureRunning(&why)) {
        showAnswers({why});
        return;
    }
    // This share keeps the emulator object alive until save() drops it or RunSetup() hands it on.
    m_emulator = emulator;
    // Remembered so that save() can tell whether the account is still the emulator's; editing the
    // field afterwards breaks the match.
    m_emulatorConnectionString = LocalEmulator::connectionString(entry.blobPort, entry.tablePort);
    m_connectionString->setText(m_emulatorConnectionString);
    // A container name already typed is kept.
    if (m_container->text().trimmed().isEmpty())
        m_container->setText(defaultContainer());
    showAnswers({QStringLiteral("Lokalny emulator Azure Storage (Azurite) działa na portach %1/%2; dane w \"%3\".")
              .arg(entry.blobPort)
              .arg(entry.tablePort)
              .arg(entry.dataDir)});
}

// Fills smtp even when it returns false. Server, user, password and address are required, and the
// missing ones are named together in one message; the CA file may stay empty. The password is the
// one value not trimmed, since spaces at its ends may belong to it.
bool SetupDialog::readMail(nimbrak::utilities::SmtpSettings *smtp)
{
    smtp->host = m_mailHost->text().trimmed();
    smtp->user = m_mailUser->text().trimmed();
    smtp->password = m_mailPassword->text();
    smtp->address = m_mailAddress->text().trimmed();
    smtp->caFile = m_mailCaFile->text().trimmed();
    QStringList missing;
    if (smtp->host.isEmpty())
        missing << QStringLiteral("serwer");
    if (smtp->user.isEmpty())
        missing << QStringLiteral("użytkownik");
    if (smtp->password.isEmpty())
        missing << QStringLiteral("hasło");
    if (smtp->address.isEmpty())
        missing << QStringLiteral("adres");
    if (missing.isEmpty())
        return true;
    m_mailAnswers->setPlainText(QStringLiteral("Uzupełnij ustawienia poczty: ") + missing.join(QStringLiteral(", "))
                                + QLatin1Char('.'));
    return false;
}

// One filled field is enough, even the CA file alone, so a half-filled page is reported by
// readMail() instead of being ignored. A password made of spaces counts as empty here.
bool SetupDialog::mailGiven() const
{
    for (const QLineEdit *e : {m_mailHost, m_mailUser, m_mailPassword, m_mailAddress, m_mailCaFile}) {
        if (!e->text().trimmed().isEmpty())
            return true;
    }
    return false;
}

// Uses the mail fields as typed, without saving them and without needing a storage account. A
// return from sendMail() counts as sent; a failure arrives as an exception and is shown in the
// mail page's own memo.
void SetupDialog::sendTestMail()
{
    nimbrak::utilities::SmtpSettings smtp;
    if (!readMail(&smtp))
        return;
    try {
        nimbrak::utilities::sendMail(smtp, QStringLiteral("Nimbrak: wiadomość próbna"),
                                     QStringLiteral("Ustawienia poczty programu Nimbrak działają."));
        m_mailAnswers->setPlainText(QStringLiteral("Wysłano wiadomość próbną na adres %1.").arg(smtp.address));
    } catch (const std::exception &e) {
        m_mailAnswers->setPlainText(QStringLiteral("Wiadomość próbna nie została wysłana: ") + errorText(e));
    }
}

// Both pages are read before the first network call, so an incomplete mail page stops the save
// before a container or table is created.
void SetupDialog::save()
{
    nimbrak::cloud::StorageAccount account;
    Choice choice;
    if (!readFields(&account, &choice.connectionString, &choice.container))
        return;
    nimbrak::utilities::SmtpSettings smtp;
    // With the mail page empty, choice.mailHost is left untouched, and WriteSettings() skips the
    // mail section when the host is empty.
    if (mailGiven()) {
        if (!readMail(&smtp)) {
            // readMail() has put its complaint in the memo of the second page, index 1, which may
            // be hidden behind the account page.
            m_pages->setCurrentIndex(1);
            return;
        }
        choice.mailHost = smtp.host;
        choice.mailUser = smtp.user;
        choice.mailPassword = smtp.password;
        choice.mailAddress = smtp.address;
        choice.mailCaFile = smtp.caFile;
    }
    // Having started the emulator is not enough: the text must also still be its connection
    // string. Starting it and then pasting a cloud account gives false, and dropping m_emulator
    // keeps RunSetup() from passing on an emulator that the settings do not use.
    choice.emulator = m_emulator && choice.connectionString == m_emulatorConnectionString;
    if (!choice.emulator)
        m_emulator.reset();
    else
        choice.emulatorScript = m_script;
    // Storage first: a settings file is written only for an account that works.
    const Report prepared = PrepareStorage(account, choice.container, defaultTable());
    if (!prepared.ok) {
        showAnswers(prepared.lines + QStringList{QStringLiteral("Ustawień nie zapisano.")});
        return;
    }
    try {
        // WriteSettings() throws when the file cannot be written. The container and table exist by
        // then and stay; pressing OK again gets 409 for them, which PrepareStorage() accepts.
        m_written = WriteSettings(m_programDir, choice);
    } catch (const std::exception &e) {
        showAnswers(prepared.lines + QStringList{errorText(e)});
        return;
    }
    // Reached after both the storage and the settings succeeded, so an accepted dialog has
    // m_written filled.
    accept();
}

// The password sits in a read-only edit, where it can be selected and copied but not changed.
// Enter closes the window through the default OK button.
AdminPasswordDialog::AdminPasswordDialog(const QString &password, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AdminPasswordDialog"));
    setWindowTitle(QStringLiteral("Nimbrak - hasło administratora"));
    // Wide enough for its title and the text in two lines.
    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(QStringLiteral("Hasło administratora programu. Zapisz je teraz: pokazuję je tylko raz, a "
                                           "w ustawieniach zostaje wyłącznie jego skrót."),
                            this);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto *row = new QHBoxLayout;
    auto *edit = field(this, "EdtHaslo");
    edit->setText(password);
    edit->setReadOnly(true);
    row->addWidget(edit);
    QPushButton *copy = button(this, "BtnKopiuj", QStringLiteral("Kopiuj"));
    row->addWidget(copy);
    layout->addLayout(row);
    QPushButton *ok = button(this, "BtnOK", QStringLiteral("OK"));
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // The lambda holds the edit, not a second copy of the password. The edit is a child of this
    // dialog, which is also the connection's context.
    connect(copy, &QPushButton::clicked, this, [edit] { QGuiApplication::clipboard()->setText(edit->text()); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// A runner stands in for exec(), and its return value is taken as the dialog's result, so it must
// return QDialog::Accepted to count as OK. Otherwise the outcome comes back with done false, no
// table and no emulator, and the dialog's own share of an emulator ends with the dialog. An empty
// container keeps the default name.
SetupOutcome RunSetup(const QString &programDir, const SetupRunners &runners, QWidget *parent,
                      const QString &container)
{
    SetupOutcome outcome;
    SetupDialog dialog(programDir, parent);
    if (!container.isEmpty())
        dialog.setContainer(container);
    const int result = runners.runSetup ? runners.runSetup(dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return outcome;
    outcome.done = true;
    outcome.table = defaultTable();
    // Taken while the dialog exists; this second share lets the emulator outlive the dialog, which
    // is destroyed on return.
    outcome.emulator = dialog.emulator();
    const QString password = dialog.written().adminPassword;
    // Empty when no password was made, for example because a hash was already in force. The
    // settings are written by now, so how this window is closed changes nothing and its result is
    // ignored.
    if (!password.isEmpty()) {
        AdminPasswordDialog shown(password, parent);
        if (runners.runPassword)
            runners.runPassword(shown);
        else
            shown.exec();
    }
    return outcome;
}

} // namespace nimbrak::setup
