#pragma once

#include "Dialogs.h"

#include <QPointer>

class QWidget;

namespace nimbrak::platform {

// Message boxes and dialogs of Qt Widgets; the button texts are Polish when
// the program has loaded Qt's Polish translation.
class QtDialogs : public IDialogs {
public:
    explicit QtDialogs(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

    bool confirm(const QString &text) override;
    void message(const QString &text) override;
    void help(const QString &caption, const QString &text) override;
    QString password(const QString &caption, const QString &prompt) override;
    QString openFile(const QString &title, const QString &filter, const QString &startDir,
                     const QString &fileName) override;

protected:
    void showError(const QString &caption, const QString &text) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace nimbrak::platform
