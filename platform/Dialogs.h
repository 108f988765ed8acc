#pragma once

#include <QString>

namespace nimbrak::platform {

// Caption of the error box and of the plain message boxes.
inline QString programTitle() { return QStringLiteral("Nimbrak"); }

// The error box adds a full stop when the text ends in a character above "."
// in code order; a text ending in a blank, a digit below "." or "." stays as is.
inline QString errorBoxText(const QString &text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

// Everything the program asks or tells a person goes through here, so that
// every workflow can run with scripted answers.
class IDialogs {
public:
    virtual ~IDialogs() = default;

    // Yes/No box with a question icon; true only on Yes.
    virtual bool confirm(const QString &text) = 0;
    // Plain box with an OK button.
    virtual void message(const QString &text) = 0;
    // Information icon, OK button, the given caption.
    virtual void help(const QString &caption, const QString &text) = 0;
    // Masked input with OK and Cancel; Cancel gives the empty text.
    virtual QString password(const QString &caption, const QString &prompt) = 0;
    // Existing file; empty on cancel. fileName pre-fills the name box.
    virtual QString openFile(const QString &title, const QString &filter,
                             const QString &startDir, const QString &fileName) = 0;

    // The default error box: program title, stop icon, OK.
    void error(const QString &text) { showError(programTitle(), errorBoxText(text)); }

protected:
    virtual void showError(const QString &caption, const QString &text) = 0;
};

} // namespace nimbrak::platform
