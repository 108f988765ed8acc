/*
 * Shows the program's questions, messages and file picker as Qt Widgets dialogs, each built on the
 * stack and blocking in exec() until it is answered. The plain boxes all go through runBox, which
 * settles text format and line breaks, and differ in icon, caption and buttons. The password and
 * file dialogs are set up separately and turn a cancel into an empty string. All take m_parent, a
 * guarded pointer that becomes null when the widget is destroyed, so a later dialog opens without
 * a parent.
 */
#include "QtDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>

namespace nimbrak::platform {

namespace {

// Masked input shows asterisks whatever the style would draw.
class AsteriskStyle : public QProxyStyle {
public:
    // Changes the one hint that picks the mask character; the rest keep the base style's answer.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

int runBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text,
           QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, caption, QString(), buttons, parent);
    // Paths, names and services' messages reach these boxes: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    // The texts break lines with '\r' as well; Windows' text layout draws a lone
    // one as a blank, so each break goes in as '\n'.
    QString lines = text;
    // Pairs go first: "a\r\nb" becomes "a\nb". Were the lone '\r' replaced first, the same text
    // would end up with two breaks.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setText(lines);
    box.setDefaultButton(defaultButton);
    return box.exec();
}

} // namespace

bool QtDialogs::confirm(const QString &text)
{
    // Yes is also the default button, so pressing Enter confirms.
    return runBox(m_parent, QMessageBox::Question, programTitle(), text, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::Yes) == QMessageBox::Yes;
}

void QtDialogs::message(const QString &text)
{
    runBox(m_parent, QMessageBox::NoIcon, programTitle(), text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::help(const QString &caption, const QString &text)
{
    runBox(m_parent, QMessageBox::Information, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::showError(const QString &caption, const QString &text)
{
    runBox(m_parent, QMessageBox::Critical, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

QString QtDialogs::password(const QString &caption, const QString &prompt)
{
    QInputDialog dialog(m_parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    // QInputDialog has no accessor for its label, so it is looked up among the children, to show
    // the prompt as plain text like the boxes do.
    if (auto *label = dialog.findChild<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(QString());
    auto *style = new AsteriskStyle;
    // setStyle does not take ownership, so the dialog is made the parent and deletes the style
    // with itself.
    style->setParent(&dialog);
    if (auto *edit = dialog.findChild<QLineEdit *>())
        edit->setStyle(style);
    // The caller cannot tell a cancel from an empty text that was accepted.
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.textValue();
}

QString QtDialogs::openFile(const QString &title, const QString &filter, const QString &startDir,
                            const QString &fileName)
{
    QFileDialog dialog(m_parent, title, startDir, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The constructor has already set the folder, so a bare name is looked for in startDir.
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    // constFirst needs a list that is not empty, hence the second test even after an accept.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

} // namespace nimbrak::platform
