/*
 * Shows a running transfer in an application-modal window: bytes, speed, time left and a cancel
 * button. begin() makes a new hidden window and resets the counters, progress() adds a sample and
 * redraws through refresh(), show() brings the window up and end() destroys it. Outside begin()
 * and end() there is no window, and show(), requestCancel() and refresh() do nothing. A cancel
 * only sets m_cancel and changes the window's texts; nothing here stops the transfer itself.
 */
#include "QtTransferProgress.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace nimbrak::platform {

namespace {

// Speed over the last few seconds, so that a pause shows soon and an early burst fades.
constexpr qint64 kSpeedWindowMs = 3000;

} // namespace

class QtTransferProgress::Window : public QDialog {
public:
    Window(QWidget *parent, std::function<void()> onCancel) : QDialog(parent), m_onCancel(std::move(onCancel))
    {
        setObjectName(QStringLiteral("TransferProgress"));
        setWindowModality(Qt::ApplicationModal);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        setMinimumWidth(440);
        auto *layout = new QVBoxLayout(this);
        fileName = addLabel(layout, "TransferFileName");
        bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("TransferBar"));
        // Steps of a tenth of a percent, finer than the whole percents in the text.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        layout->addWidget(bar);
        bytes = addLabel(layout, "TransferBytes");
        speed = addLabel(layout, "TransferSpeed");
        timeLeft = addLabel(layout, "TransferTimeLeft");
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        cancel = new QPushButton(QStringLiteral("Anuluj"), this);
        cancel->setObjectName(QStringLiteral("TransferCancel"));
        // Otherwise Enter could press the button and stop the transfer by accident.
        cancel->setAutoDefault(false);
        buttons->addWidget(cancel);
        layout->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, [this] { m_onCancel(); });
    }

    // Esc and the window's frame ask to stop; the window goes only when the transfer has.
    void reject() override { m_onCancel(); }
    void closeEvent(QCloseEvent *event) override
    {
        event->ignore();
        m_onCancel();
    }

    // Filled in directly by QtTransferProgress; as Qt children they are deleted with the window.
    QLabel *fileName = nullptr;
    QProgressBar *bar = nullptr;
    QLabel *bytes = nullptr;
    QLabel *speed = nullptr;
    QLabel *timeLeft = nullptr;
    QPushButton *cancel = nullptr;

private:
    QLabel *addLabel(QVBoxLayout *layout, const char *name)
    {
        auto *label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText); // file names are outside text
        layout->addWidget(label);
        return label;
    }

    std::function<void()> m_onCancel;
};

QtTransferProgress::QtTransferProgress(QWidget *parent) : m_parent(parent) {}

QtTransferProgress::~QtTransferProgress() = default;

QDialog *QtTransferProgress::dialog() const
{
    return m_window.get();
}

void QtTransferProgress::begin(TransferDirection direction, const QString &fileName, qint64 total)
{
    // A window left from an earlier transfer is destroyed here. The callback holds this, which is
    // sound because the window belongs to this object.
    m_window = std::make_unique<Window>(m_parent, [this] { requestCancel(); });
    m_window->setWindowTitle(direction == TransferDirection::Upload
                                 ? QStringLiteral("Wysyłanie pliku do Azure")
                                 : QStringLiteral("Pobieranie pliku z Azure"));
    m_window->fileName->setText(QStringLiteral("Plik: ") + fileName);
    m_cancel = false;
    m_done = 0;
    m_total = total;
    m_samples.clear();
    m_clock.start();
    // The starting point, 0 bytes at 0 ms: with it refresh() always finds a first and a last
    // sample.
    m_samples.append({0, 0});
    refresh();
}

void QtTransferProgress::progress(qint64 done, qint64 total)
{
    m_total = total;
    m_done = done;
    const qint64 now = m_clock.elapsed();
    m_samples.append({now, done});
    // The oldest sample goes only when the next one is itself at least 3 s old, so the rest still
    // spans the window. With samples at 0, 1000, 2500 and 4000 ms the first is dropped and the
    // span is 3000 ms. Two samples always stay, enough for a speed.
    while (m_samples.size() > 2 && now - m_samples.at(1).first >= kSpeedWindowMs)
        m_samples.removeFirst();
    refresh();
}

void QtTransferProgress::show()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QtTransferProgress::end()
{
    // The window is deleted at once, not later, so end() must not be called from one of the
    // window's own handlers.
    m_window.reset();
}

void QtTransferProgress::requestCancel()
{
    // Only the first request of a transfer has an effect; begin() clears the flag for the next
    // one.
    if (m_cancel || !m_window)
        return;
    m_cancel = true;
    m_window->cancel->setEnabled(false);
    m_window->cancel->setText(QStringLiteral("Anulowanie…"));
    m_window->timeLeft->setText(QStringLiteral("Przerywanie przesyłania…"));
}

void QtTransferProgress::refresh()
{
    if (!m_window)
        return;
    const bool known = m_total >= 0;
    if (known) {
        m_window->bar->setRange(0, 1000);
        // An empty file counts as full, which also avoids dividing by zero. 512 of 2048 bytes set
        // the bar to 250 and the text to 25 %; fractions are cut off, so 99.9 % still reads 99.
        m_window->bar->setValue(m_total > 0 ? int(double(m_done) * 1000.0 / double(m_total)) : 1000);
        const int percent = m_total > 0 ? int(double(m_done) * 100.0 / double(m_total)) : 100;
        m_window->bytes->setText(
            QStringLiteral("%1 z %2 (%3 %)").arg(formatBytes(m_done), formatBytes(m_total)).arg(percent));
    } else {
        m_window->bar->setRange(0, 0); // moving, length not known
        m_window->bytes->setText(formatBytes(m_done));
    }
    const auto &first = m_samples.constFirst();
    const auto &last = m_samples.constLast();
    const qint64 spanMs = last.first - first.first;
    // Under half a second of samples is too short for a steady figure, and -1 marks the speed as
    // not known. 1048576 bytes over 2000 ms give 524288 per second, shown as "512,0 KiB/s".
    const double perSecond =
        spanMs >= 500 ? double(last.second - first.second) * 1000.0 / double(spanMs) : -1;
    m_window->speed->setText(perSecond < 0
                                 ? QStringLiteral("Szybkość: obliczanie…")
                                 : QStringLiteral("Szybkość: %1/s").arg(formatBytes(qint64(perSecond))));
    // After a cancel the bytes and speed are still updated, but the time line keeps the text set
    // by requestCancel().
    if (m_cancel)
        return;
    // All bytes may be done before end() is called, hence the waiting text. A speed of zero, as in
    // a long pause, or one not yet known gives no estimate, so the division below has a positive
    // divisor. The estimate is rounded up: 0.2 s left shows as 1 s.
    if (known && m_done >= m_total)
        m_window->timeLeft->setText(QStringLiteral("Oczekiwanie na potwierdzenie…"));
    else if (!known || perSecond <= 0)
        m_window->timeLeft->setText(QStringLiteral("Pozostało: nieznane"));
    else
        m_window->timeLeft->setText(QStringLiteral("Pozostało: ") +
                                    formatDuration(qint64(std::ceil(double(m_total - m_done) / perSecond))));
}

} // namespace nimbrak::platform
