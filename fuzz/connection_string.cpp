// The storage connection string (settings file or environment): an accepted
// string gives http(s) endpoints, and no text the account or the refusal
// produces shows the account key.
#include "Error.h"
#include "FuzzSupport.h"
#include "StorageAccount.h"

#include <QUrl>

using nimbrak::cloud::StorageAccount;

namespace {

struct Outcome {
    bool accepted = false;
    StorageAccount account;
    QString text; // everything the account or the refusal shows
};

Outcome parse(const QString &cs)
{
    Outcome o;
    try {
        o.account = StorageAccount::fromConnectionString(cs);
        o.accepted = true;
        o.text = QStringList{o.account.accountName, o.account.blobEndpoint, o.account.tableEndpoint,
                             o.account.caFile}
                     .join(QLatin1Char('\n'));
    } catch (const nimbrak::Error &e) {
        o.text = e.message();
    }
    return o;
}

void checkEndpoint(const QString &endpoint)
{
    const QUrl url(endpoint);
    FUZZ_CHECK(url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
                   && !url.host().isEmpty(),
               endpoint);
    FUZZ_CHECK(!endpoint.endsWith(QLatin1Char('/')), endpoint);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString cs = QString::fromUtf8(nimbrak::fuzz::bytes(data, size));
    const Outcome o = parse(cs);
    if (o.accepted) {
        checkEndpoint(o.account.blobEndpoint);
        checkEndpoint(o.account.tableEndpoint);
    }
    // Every AccountKey value given, as the parser splits the string.
    for (const QString &item : cs.split(QLatin1Char(';'))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq <= 0 || item.left(eq).trimmed().compare(QLatin1String("AccountKey"), Qt::CaseInsensitive) != 0)
            continue;
        const QString key = item.mid(eq + 1).trimmed();
        if (key.isEmpty() || cs.count(key) != 1)
            continue; // a key that stands elsewhere in the string too may be shown as that
        if (o.text.contains(key))
            FUZZ_CHECK(!nimbrak::fuzz::shows(key, o.text, parse(nimbrak::fuzz::withoutSecret(cs, key)).text),
                       o.text);
    }
    return 0;
}
