/*
 * Plays the user's part in dialog tests. A call first appends its box to m_shown; a question then
 * takes the oldest answer from the queue of its own kind, while messages, help and errors are just
 * recorded. An empty queue goes through unexpected(), which fails the test, and the call returns
 * the refusing answer. The queues keep no order between kinds, so a test that cares about it has
 * to look at m_shown.
 */
#include "ScriptedDialogs.h"

#include <QtTest/QTest>

namespace nimbrak::test {

QList<ScriptedDialogs::Shown> ScriptedDialogs::shown(Kind kind) const
{
    QList<Shown> result;
    for (const Shown &s : m_shown)
        if (s.kind == kind)
            result.append(s);
    return result;
}

QStringList ScriptedDialogs::texts(Kind kind) const
{
    QStringList result;
    for (const Shown &s : m_shown)
        if (s.kind == kind)
            result.append(s.text);
    return result;
}

QString ScriptedDialogs::kindName(Kind kind)
{
    switch (kind) {
    case Confirm: return QStringLiteral("confirm");
    case Message: return QStringLiteral("message");
    case Help: return QStringLiteral("help");
    case Error: return QStringLiteral("error");
    case Password: return QStringLiteral("password");
    case OpenFile: return QStringLiteral("open-file");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("?");
}

QString ScriptedDialogs::dump() const
{
    QStringList lines;
    for (const Shown &s : m_shown)
        lines << QStringLiteral("[%1] %2: %3").arg(kindName(s.kind), s.caption, s.text);
    return lines.join(QLatin1Char('\n'));
}

void ScriptedDialogs::unexpected(Kind kind, const QString &text)
{
    // The callers have already recorded the box, so it is also the last entry of the dump.
    const QByteArray msg = QStringLiteral("Unexpected %1 box with no scripted answer: \"%2\"\nShown so far:\n%3")
                               .arg(kindName(kind), text, dump())
                               .toUtf8();
    QTest::qFail(msg.constData(), __FILE__, __LINE__);
}

bool ScriptedDialogs::confirm(const QString &text)
{
    m_shown.append({Confirm, nimbrak::platform::programTitle(), text});
    if (m_confirms.isEmpty()) {
        unexpected(Confirm, text);
        return false;
    }
    return m_confirms.dequeue();
}

void ScriptedDialogs::message(const QString &text)
{
    m_shown.append({Message, nimbrak::platform::programTitle(), text});
}

void ScriptedDialogs::help(const QString &caption, const QString &text)
{
    m_shown.append({Help, caption, text});
}

void ScriptedDialogs::showError(const QString &caption, const QString &text)
{
    m_shown.append({Error, caption, text});
}

QString ScriptedDialogs::password(const QString &caption, const QString &prompt)
{
    m_shown.append({Password, caption, prompt});
    // An empty queued string and an empty queue both return an empty string, but only the empty
    // queue fails the test.
    if (m_passwords.isEmpty()) {
        unexpected(Password, caption + QLatin1String(" / ") + prompt);
        return QString();
    }
    return m_passwords.dequeue();
}

QString ScriptedDialogs::openFile(const QString &title, const QString &filter, const QString &startDir,
                                  const QString &fileName)
{
    m_shown.append({OpenFile, title, filter});
    // A Shown entry has no field for the folder and file name, so they are kept here, for the
    // latest request only.
    m_lastOpenFile = {title, filter, startDir, fileName};
    if (m_files.isEmpty()) {
        unexpected(OpenFile, title);
        return QString();
    }
    return m_files.dequeue();
}

} // namespace nimbrak::test
