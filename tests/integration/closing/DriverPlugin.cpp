// Loaded into the real program as a Qt generic plugin (QT_QPA_GENERIC_PLUGINS):
// answers the login as a person would, adds one entry (which plays the cue),
// closes the main window and says so on stderr, so that a test can watch the
// process end. NIMBRAK_DRIVER_HOLD names what else is about when the window
// closes, as a library may leave it: "window" (another top-level window still
// shown) or "teardown" (an exit handler that never returns).
#include <QApplication>
#include <QGenericPlugin>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void say(const char *line)
{
    std::fprintf(stderr, "driver: %s\n", line);
    std::fflush(stderr);
}

QWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qstrcmp(w->metaObject()->className(), "TForm2") == 0)
            return w;
    }
    return nullptr;
}

class Driver : public QObject {
public:
    Driver()
    {
        // Modal dialogs run their own loops: the poll goes on inside them, and
        // every click is a separate event so that the poll is never blocked.
        auto *timer = new QTimer(this);
        timer->setInterval(50);
        connect(timer, &QTimer::timeout, this, [this] { step(); });
        timer->start();
    }

private:
    void step()
    {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            if (modal == m_answered)
                return;
            m_answered = modal;
            if (auto *input = qobject_cast<QInputDialog *>(modal)) {
                input->setTextValue(QStringLiteral("haslo-testowe"));
                QTimer::singleShot(0, input, &QDialog::accept);
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                std::fprintf(stderr, "driver: box: %s\n", qPrintable(box->text()));
                QAbstractButton *yes = box->button(QMessageBox::Yes);
                QAbstractButton *press = yes ? yes : box->buttons().value(0);
                QTimer::singleShot(0, box, [press] { press->click(); });
            } else {
                QTimer::singleShot(0, modal, &QWidget::close);
            }
            return;
        }
        m_answered = nullptr;
        QWidget *form = mainWindow();
        if (!form)
            return;
        if (m_stage == 0) {
            m_stage = 1;
            say("logged in");
            if (auto *subject = form->findChild<QLineEdit *>(QStringLiteral("EdtTemat")))
                subject->setText(QStringLiteral("temat"));
            if (auto *add = form->findChild<QPushButton *>(QStringLiteral("Button1"))) {
                QTimer::singleShot(0, add, [this, add] {
                    add->click();
                    m_stage = 2;
                });
            }
        } else if (m_stage == 2) {
            m_stage = 3;
            const QByteArray hold = qgetenv("NIMBRAK_DRIVER_HOLD");
            if (hold == "window") {
                auto *other = new QWidget; // never closed
                other->setWindowTitle(QStringLiteral("inne okno"));
                other->show();
            } else if (hold == "teardown") {
                std::atexit([] {
                    for (;;)
                        std::this_thread::sleep_for(std::chrono::hours(1));
                });
            }
            say("closing");
            QTimer::singleShot(0, form, &QWidget::close);
        }
    }

    QWidget *m_answered = nullptr;
    int m_stage = 0;
};

} // namespace

class DriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "driver.json")
public:
    QObject *create(const QString &key, const QString &) override
    {
        return key.compare(QLatin1String("nimbrakdriver"), Qt::CaseInsensitive) == 0 ? new Driver : nullptr;
    }
};

#include "DriverPlugin.moc"
