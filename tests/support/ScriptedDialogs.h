#pragma once

#include "Dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

namespace nimbrak::test {

// Stands where the person sits: records every box shown and answers from a
// queue. A question with no queued answer fails the running test at once (and
// is answered No / Cancel so the code under test goes on).
class ScriptedDialogs : public nimbrak::platform::IDialogs {
public:
    enum Kind { Confirm, Message, Help, Error, Password, OpenFile };
    struct Shown {
        Kind kind;
        QString caption;
        QString text;
    };

    // Queued answers, consumed in order per kind.
    void answerConfirm(bool yes) { m_confirms.enqueue(yes); }
    void answerPassword(const QString &text) { m_passwords.enqueue(text); } // empty = Cancel
    void answerOpenFile(const QString &path) { m_files.enqueue(path); }     // empty = Cancel

    const QList<Shown> &shown() const { return m_shown; }
    QList<Shown> shown(Kind kind) const;
    QStringList texts(Kind kind) const;
    void clear() { m_shown.clear(); }
    // Queued answers nobody asked for (a test checks this is 0 at its end).
    int unusedAnswers() const { return int(m_confirms.size() + m_passwords.size() + m_files.size()); }
    // Last file-dialog request: title, filter, start folder, file name.
    QStringList lastOpenFileRequest() const { return m_lastOpenFile; }

    static QString kindName(Kind kind);
    // Everything shown, one line each, for failure messages.
    QString dump() const;

    bool confirm(const QString &text) override;
    void message(const QString &text) override;
    void help(const QString &caption, const QString &text) override;
    QString password(const QString &caption, const QString &prompt) override;
    QString openFile(const QString &title, const QString &filter, const QString &startDir,
                     const QString &fileName) override;

protected:
    void showError(const QString &caption, const QString &text) override;

private:
    void unexpected(Kind kind, const QString &text);

    QList<Shown> m_shown;
    QQueue<bool> m_confirms;
    QQueue<QString> m_passwords;
    QQueue<QString> m_files;
    QStringList m_lastOpenFile;
};

} // namespace nimbrak::test
