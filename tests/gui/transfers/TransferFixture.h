#pragma once

// The main window's long transfers against Azurite: a peer in front of the blob
// service that takes requests slowly (so a transfer is still running when the test
// acts), and a start-up that can send the notification mail to the test SMTP server.

#include "CloudFixture.h"
#include "SmtpInbox.h"

#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include <mutex>

namespace transfertest {

using cloudtest::CloudFixture;
using cloudtest::addLocal;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

// Reads each request body `bytes` at a time, `pauseMs` apart, then hands the whole
// request on to the real service and passes its answer back. A request the client
// gives up on never reaches the service.
class SlowBlobProxy {
public:
    SlowBlobProxy(const QString &serviceEndpoint, int bytes, int pauseMs)
        : m_origin(originOf(serviceEndpoint)),
          m_server([this](const blobtest::ReceivedRequest &r) { return forward(r); })
    {
        m_server.readSlowly(bytes, pauseMs);
    }

    // The same account path on the proxy's port, so the signed path is unchanged.
    QString endpoint(const QString &serviceEndpoint) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(QUrl(serviceEndpoint).path());
    }
    // Requests that reached the service with this method.
    int forwarded(const QByteArray &method) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_methods.count(method));
    }

private:
    static QByteArray originOf(const QString &endpoint)
    {
        const QUrl url(endpoint);
        return QStringLiteral("%1://%2:%3").arg(url.scheme(), url.host()).arg(url.port()).toUtf8();
    }

    blobtest::Reply forward(const blobtest::ReceivedRequest &r)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_methods.append(r.method);
        }
        return cloudtest::forwardTo(m_origin, r);
    }

    QByteArray m_origin;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_methods;
    blobtest::ScriptedHttpServer m_server;
};

// Logs in as an ordinary user with the scratch table chosen; with a mail server the
// notification mail follows every export.
inline TForm2 *start(CloudFixture &f, const nimbrak::test::SmtpServer *mail = nullptr)
{
    if (mail) {
        f.h.settings.mailHost = mail->hostPort(mail->port);
        f.h.settings.mailUser = mail->user;
        f.h.settings.mailPassword = mail->password;
        f.h.settings.mailAddress = mail->address;
        f.h.settings.mailCaFile = mail->caFile;
    }
    f.h.writeUserConfig(mail ? "mail=T\n" : "mail=N\n");
    f.h.dialogs.answerPassword(QString::fromUtf8(FormHarness::kUserPassword));
    f.form = f.h.start();
    f.h.dm->SetTableName(f.table->name());
    if (f.form->TerminateRequested() || !f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("start-up failed:\n%1").arg(f.h.dialogs.dump())), __FILE__,
                     __LINE__);
    f.h.dialogs.clear();
    f.events.clear();
    f.markLogs();
    return f.form;
}

inline void exportFirstRow(CloudFixture &f)
{
    f.form->ClientDataSet1->setRecNo(0);
    f.h.dialogs.answerConfirm(true);
    f.h.widget<QPushButton>("Button2")->click();
}

// What the window showed rises and ends exactly at the total.
inline QString checkRising(const QList<qint64> &done, qint64 total)
{
    if (done.isEmpty())
        return QStringLiteral("nothing shown");
    for (int i = 0; i < done.size(); ++i) {
        if (done[i] < 0 || done[i] > total || (i > 0 && done[i] < done[i - 1]))
            return QStringLiteral("value %1 of %2 is %3 (total %4)")
                .arg(i)
                .arg(done.size())
                .arg(done[i])
                .arg(total);
    }
    return QString();
}

} // namespace transfertest
