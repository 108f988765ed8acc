#pragma once

#include "TransferProgress.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QPointer>

#include <memory>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace nimbrak::platform {

// The progress window of Qt Widgets: the file's name, a bar, the bytes done of
// the total, the speed, the time left and "Anuluj". Modal to the whole program
// while it is shown; closing it by its frame or Esc counts as "Anuluj", and it
// goes only when the transfer has ended.
class QtTransferProgress : public ITransferProgress {
public:
    explicit QtTransferProgress(QWidget *parent = nullptr);
    ~QtTransferProgress() override;
    void setParent(QWidget *parent) { m_parent = parent; }

    void begin(TransferDirection direction, const QString &fileName, qint64 total) override;
    void progress(qint64 done, qint64 total) override;
    void show() override;
    bool cancelRequested() const override { return m_cancel; }
    void end() override;

    // The window while a transfer runs (also before it is shown), else null.
    QDialog *dialog() const;

private:
    class Window;
    void requestCancel();
    void refresh();

    QPointer<QWidget> m_parent;
    std::unique_ptr<Window> m_window;
    bool m_cancel = false;
    qint64 m_done = 0;
    qint64 m_total = -1;
    QElapsedTimer m_clock;
    QList<QPair<qint64, qint64>> m_samples; // (ms since begin, bytes done), the last few seconds
};

} // namespace nimbrak::platform
