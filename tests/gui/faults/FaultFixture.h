#pragma once

// The main window against Azurite with a fault proxy in front of the table and the
// blob service, and the faults every step of a cloud workflow meets. The stall
// limit is one second, so a silent peer costs a second, not half a minute.

#include "CloudFixture.h"
#include "FaultProxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <memory>

namespace faulttest {

using nimbrak::test::FaultProxy;
using Fault = nimbrak::test::FaultProxy::Fault;
using nimbrak::test::ScriptedDialogs;

constexpr int kStallSeconds = 1;
// A handler still busy after this long waits on something past the stall limit: it hangs.
constexpr qint64 kHangMs = 20000;

// Transport failures as the user reads them: curl's words for a connection that
// ended without an answer, or ours for a cut head or a stall (the error box adds a
// full stop).
inline const QString kNoAnswer = QStringLiteral("(?:Server returned nothing \\(no headers, no data\\): Empty "
                                                "reply from server|(?:Failure when receiving data from "
                                                "the peer: )?Recv failure: Connection reset by peer|"
                                                "(?:Failed sending data to the peer: )?Send failure: "
                                                "(?:Broken pipe|Connection reset by peer)|"
                                                "Failure when receiving data from the peer|"
                                                "Transferred a partial file.*|Połączenie zerwano w trakcie "
                                                "odbierania nagłówków odpowiedzi|Przekroczono limit "
                                                "czasu: przez 1 s nie przesłano żadnych danych)\\.?");
inline const QString kStall =
    QStringLiteral("Przekroczono limit czasu: przez 1 s nie przesłano żadnych danych\\.");

struct NamedFault {
    const char *name;
    Fault fault;
};

// Cuts land in the request's last byte (inside its body when it has one) and in the
// answer's head, after its status line.
inline QList<NamedFault> standardFaults()
{
    return {{"refused", Fault::refuse()},           {"silent", Fault::silent()},
            {"request cut", Fault::cutRequest(-1)}, {"answer cut", Fault::cutAnswer(40)},
            {"delayed", Fault::delay(5, 200)},      {"500", Fault::serviceError(500)},
            {"503", Fault::serviceError(503)},      {"malformed 200", Fault::malformed()},
            {"truncated 200", Fault::truncated()}};
}

// A lost answer hits one request; the other faults stay for every request of the step,
// so that curl's own second try on a reused connection meets them too.
inline int timesFor(const Fault &fault)
{
    return fault.kind == Fault::CutAnswer ? 1 : -1;
}

// Whether the service received the whole request and acted on it before the fault
// hit the answer.
inline bool serviceActed(const Fault &fault)
{
    return fault.kind == Fault::Forward || fault.kind == Fault::Delay || fault.kind == Fault::CutAnswer;
}

// What the user reads when a table request is answered 500 or 503 by the proxy.
inline QString tableRefusal(int status)
{
    return status == 503
               ? QStringLiteral("503 Service Unavailable \\(ServerBusy\\): The server is currently unable "
                                "to receive requests\\. Please retry your request\\.")
               : QStringLiteral("500 Internal Server Error \\(InternalError\\): Server encountered an "
                                "internal error\\. Please try again after some time\\.");
}

// What the user reads when no answer came: our words for a stall, curl's otherwise.
inline QString noAnswerFor(const Fault &fault)
{
    return fault.kind == Fault::Silent ? kStall : kNoAnswer;
}

// What the user reads when a listing of the cloud table fails.
inline QString listingRefusal(const Fault &fault)
{
    if (fault.kind == Fault::ServiceError)
        return QStringLiteral("Nie można odczytać tabeli \"\\w+\" w chmurze\\. Usługa odpowiedziała: ") +
               tableRefusal(fault.value);
    if (fault.kind == Fault::Malformed)
        return QStringLiteral("Odpowiedź usługi tabel Azure Storage nie jest poprawnym JSON-em.*");
    return noAnswerFor(fault);
}

class FaultFixture : public cloudtest::CloudFixture {
public:
    bool init()
    {
        if (!CloudFixture::init())
            return false;
        tableProxy = std::make_unique<FaultProxy>(account.tableEndpoint, FaultProxy::Upstream::Table);
        blobProxy = std::make_unique<FaultProxy>(account.blobEndpoint, FaultProxy::Upstream::Blob);
        h.account.tableEndpoint = tableProxy->endpoint(account.tableEndpoint);
        h.account.blobEndpoint = blobProxy->endpoint(account.blobEndpoint);
        h.account.timeoutSeconds = kStallSeconds;
        return true;
    }

    // First lines of the requests of each step.
    QByteArray listing() const { return "GET /devstoreaccount1/" + table->name().toUtf8() + "()"; }
    QByteArray insert() const { return "POST /devstoreaccount1/" + table->name().toUtf8() + " "; }
    QByteArray update() const { return "PUT /devstoreaccount1/" + table->name().toUtf8() + "(PartitionKey="; }
    QByteArray removal() const
    {
        return "DELETE /devstoreaccount1/" + table->name().toUtf8() + "(PartitionKey=";
    }
    QByteArray blob(const QByteArray &method) const
    {
        return method + " /devstoreaccount1/" + container.toUtf8() + "/";
    }

    // Remembers config.ini before the act.
    void snapshot() { m_config = nimbrak::test::TempProgramDir::readFile(h.configPath()); }
    QByteArray configBefore() const { return m_config; }

    // Runs the act and fails the test when it took past the hang guard.
    template <typename Act> void act(Act &&what)
    {
        QElapsedTimer clock;
        clock.start();
        what();
        elapsedMs = clock.elapsed();
    }

    QStringList filesIn(const QString &folder) const
    {
        return QDir(h.dir.path(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    std::unique_ptr<FaultProxy> tableProxy;
    std::unique_ptr<FaultProxy> blobProxy;
    qint64 elapsedMs = 0;

private:
    QByteArray m_config;
};

// The texts match the patterns one to one (whole-text regular expressions).
inline bool matchAll(const QStringList &actual, const QStringList &patterns, QString *why)
{
    bool same = actual.size() == patterns.size();
    for (int i = 0; same && i < actual.size(); ++i)
        same = QRegularExpression(QRegularExpression::anchoredPattern(patterns.at(i)),
                                  QRegularExpression::DotMatchesEverythingOption)
                   .match(actual.at(i))
                   .hasMatch();
    if (!same)
        *why = QStringLiteral("\n  got      %1\n  expected %2")
                   .arg(actual.join(QStringLiteral("\n           ")),
                        patterns.join(QStringLiteral("\n           ")));
    return same;
}

#define FAULT_COMPARE_TEXTS(actual, patterns, what)                                                          \
    do {                                                                                                     \
        QString why_;                                                                                        \
        QVERIFY2(::faulttest::matchAll((actual), (patterns), &why_),                                         \
                 qPrintable(QStringLiteral(what) + why_));                                                   \
    } while (false)

// Checks every run ends: the hang guard, and config.ini untouched.
#define FAULT_COMMON_CHECKS(f)                                                                               \
    do {                                                                                                     \
        QVERIFY2((f).elapsedMs < ::faulttest::kHangMs,                                                       \
                 qPrintable(QStringLiteral("hung for %1 ms").arg((f).elapsedMs)));                           \
        QCOMPARE(nimbrak::test::TempProgramDir::readFile((f).h.configPath()), (f).configBefore());           \
    } while (false)

} // namespace faulttest

Q_DECLARE_METATYPE(nimbrak::test::FaultProxy::Fault)
