#pragma once

#include "StorageAccount.h"
#include "StorageSetup.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace nimbrak::utilities {
struct SmtpSettings;
}

namespace nimbrak::setup {

class LocalEmulator;
class SetupDialog;
class AdminPasswordDialog;

// How the setup's windows are shown; empty: exec(). Tests fill and close them.
struct SetupRunners {
    std::function<int(SetupDialog &)> runSetup;
    std::function<int(AdminPasswordDialog &)> runPassword;
};

// The storage account of the installation: a connection string (or account
// name, key and endpoint suffix) and the container; "Sprawdź połączenie" shows
// each service's answer; "Użyj lokalnego emulatora" where Azurite is installed.
// OK creates the container and the first table, then writes the settings;
// "Pomiń" leaves everything as it was.
class SetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit SetupDialog(const QString &programDir, QWidget *parent = nullptr);
    ~SetupDialog() override;

    void setContainer(const QString &name);
    // After OK: what was written and the emulator started here (if any).
    const Written &written() const { return m_written; }
    std::shared_ptr<LocalEmulator> emulator() const { return m_emulator; }

private:
    void check();
    void useEmulator();
    void save();
    void sendTestMail();
    bool mailGiven() const;
    // The mail fields; false with what is missing shown.
    bool readMail(nimbrak::utilities::SmtpSettings *smtp);
    // The account of the fields; false with the reason shown when they name none.
    bool readFields(nimbrak::cloud::StorageAccount *account, QString *connectionString, QString *container);
    void showAnswers(const QStringList &lines);

    QString m_programDir;
    QString m_script; // the emulator's azurite.js; empty: none installed
    QLineEdit *m_connectionString;
    QLineEdit *m_accountName;
    QLineEdit *m_accountKey;
    QLineEdit *m_endpointSuffix;
    QLineEdit *m_container;
    QPlainTextEdit *m_answers;
    QLineEdit *m_mailHost, *m_mailUser, *m_mailPassword, *m_mailAddress, *m_mailCaFile;
    QPlainTextEdit *m_mailAnswers;
    QTabWidget *m_pages;
    QPushButton *m_emulatorButton = nullptr;
    std::shared_ptr<LocalEmulator> m_emulator;
    QString m_emulatorConnectionString;
    Written m_written;
};

// The new administrator password, shown once, with a button that copies it.
class AdminPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit AdminPasswordDialog(const QString &password, QWidget *parent = nullptr);
};

struct SetupOutcome {
    bool done = false;                        // false: "Pomiń"
    QString table;                            // the first table, to become current
    std::shared_ptr<LocalEmulator> emulator;  // started by the dialog; stops with the last owner
};

// Shows the setup; after OK shows the new administrator password (when one was made).
SetupOutcome RunSetup(const QString &programDir, const SetupRunners &runners, QWidget *parent = nullptr,
                      const QString &container = QString());

} // namespace nimbrak::setup
