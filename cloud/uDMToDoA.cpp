#include "uDMToDoA.h"

#include "Error.h"
#include "HttpTransport.h"
#include "TableService.h"

#include <future>

using nimbrak::cloud::RawEntityPage;
using nimbrak::cloud::TableEntity;

namespace {

// Four-digit keys end at 9999: a larger id has no key.
constexpr qint32 kHighestId = 9999;
// Another copy of the program may take the id meant for a new row; so many inserts
// under the next free id, and no more, before the create gives up.
constexpr int kCreateAttempts = 10;
// Far more pages than 9999 rows can fill; a peer that keeps announcing more is
// not followed for ever.
constexpr int kMaxListPages = 10000;

const QString kPartitionKey = QStringLiteral("PartitionKey");
const QString kRowKey = QStringLiteral("RowKey");
const QString kTemat = QStringLiteral("Temat");
const QString kOpis = QStringLiteral("Opis");
const QString kNazwaAzure = QStringLiteral("NazwaAzure");
const QString kSciezkaLokal = QStringLiteral("SciezkaLokal");

TableEntity entityFor(const QString &key, const TToDo &v)
{
    TableEntity e;
    e.properties.reserve(6);
    e.set(kRowKey, key);
    e.set(kPartitionKey, key);
    e.set(kTemat, v.Temat);
    e.set(kOpis, v.Opis);
    e.set(kNazwaAzure, v.NazwaAzure);
    e.set(kSciezkaLokal, v.SciezkaLokal);
    return e;
}

// Properties another tool left out read as empty texts.
void fillTexts(const TableEntity &e, TToDo &v)
{
    v.Temat = e.value(kTemat);
    v.Opis = e.value(kOpis);
    v.NazwaAzure = e.value(kNazwaAzure);
    v.SciezkaLokal = e.value(kSciezkaLokal);
}

// A listing page answered with an error: status, reason and the service's own words.
nimbrak::Error listingRefused(const QString &table, const nimbrak::cloud::TableOutcome &o)
{
    const QString reason = QString::fromUtf8(o.reason).trimmed();
    QString text = QStringLiteral("Nie można odczytać tabeli \"%1\" w chmurze. Usługa odpowiedziała: %2 %3")
                       .arg(table)
                       .arg(o.status)
                       .arg(reason);
    if (!o.errorCode.isEmpty())
        text += QStringLiteral(" (%1)").arg(QString::fromUtf8(o.errorCode));
    // The first line only: Azure adds the request id and the time below it.
    const QString message = o.errorMessage.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (!message.isEmpty() && message != reason)
        text += QStringLiteral(": ") + message;
    return nimbrak::Error(text);
}

// Why a write was not confirmed: status, reason and the service's message on one line.
QString refusalText(const nimbrak::cloud::TableOutcome &o)
{
    QString text = QStringLiteral("%1 %2").arg(o.status).arg(QString::fromLatin1(o.reason));
    // The service's message runs over several lines (request id, time): one line here.
    if (!o.errorMessage.isEmpty())
        text += QStringLiteral(": ") + o.errorMessage.simplified();
    else if (!o.errorCode.isEmpty())
        text += QStringLiteral(": ") + QString::fromLatin1(o.errorCode);
    return text;
}

// A write whose answer never came may have been carried out all the same: what the
// table holds under the key tells. `expected` null asks whether the row is gone. False
// also when that cannot be read either.
bool tableHolds(nimbrak::cloud::TableService &service, const QString &table, const QString &key,
                const TableEntity *expected)
{
    try {
        const auto r = service.queryEntity(table, key, key);
        if (!expected)
            return r.status == 404;
        if (r.status != 200)
            return false;
        for (const QString &name : {kTemat, kOpis, kNazwaAzure, kSciezkaLokal})
            if (r.entity.value(name) != expected->value(name))
                return false;
        return true;
    } catch (const nimbrak::Error &) {
        return false;
    }
}

qint32 keyToId(const QString &rowKey)
{
    bool ok = false;
    const int id = rowKey.toInt(&ok, 10);
    if (!ok)
        throw nimbrak::Error(
            QStringLiteral("Klucz wiersza (RowKey) \"%1\" nie jest poprawną liczbą całkowitą.").arg(rowKey));
    return id;
}

} // namespace

TDataModule1::TDataModule1(const nimbrak::cloud::StorageAccount &account, QObject *parent)
    : QObject(parent), FAccount(account)
{
    DataModuleCreate();
}

TDataModule1::~TDataModule1() { DataModuleDestroy(); }

void TDataModule1::DataModuleCreate()
{
    TableService = std::make_unique<nimbrak::cloud::TableService>(FAccount);
    MaxId = 0;
    SetTableName(QStringLiteral("tablicaKSEF"));
}

void TDataModule1::DataModuleDestroy() { TableService.reset(); }

void TDataModule1::RequireAccount() const
{
    if (!FAccount.isConfigured())
        throw nimbrak::Error(QStringLiteral(
            "Brak ustawień konta Azure Storage (łańcuch połączenia ConnectionString w sekcji [Storage] pliku "
            "nimbrak-settings.ini albo zmienna NIMBRAK_STORAGE_CONNECTIONSTRING): tabela w chmurze jest "
            "niedostępna."));
}

int TDataModule1::NextId()
{
    ++MaxId;
    return MaxId;
}

QString TDataModule1::IdToKey(const QString &text)
{
    switch (text.size()) {
    case 1: return QStringLiteral("000") + text;
    case 2: return QStringLiteral("00") + text;
    case 3: return QStringLiteral("0") + text;
    default: return text;
    }
}

int TDataModule1::ToDoCreate(const TToDo &AValue)
{
    FLastFailure.clear();
    try {
        RequireAccount();
    } catch (const nimbrak::Error &e) {
        FLastFailure = e.message();
        return -1;
    }
    const auto exhausted = [this] {
        FLastFailure = QStringLiteral("Wyczerpano numery wierszy: klucz ma cztery cyfry, najwyższy numer to %1.")
                           .arg(kHighestId);
        return -1;
    };
    if (MaxId >= kHighestId)
        return exhausted();
    // A name against the service's rule is a wrong setting, not a refusal: say so,
    // and use up no id.
    nimbrak::cloud::checkTableName(FTablename);
    const TToDo copy = AValue;
    for (int attempt = 1;; ++attempt) {
        if (MaxId >= kHighestId)
            return exhausted();
        const int id = NextId();
        const QString key = IdToKey(id);
        const TableEntity entity = entityFor(key, copy);
        try {
            const auto o = TableService->insertEntity(FTablename, entity);
            if (o.status == 201)
                return id;
            // The table is shared: another user's row took the id since our listing.
            // The row goes in under the next id nobody holds.
            if (o.status == 409 && o.errorCode == "EntityAlreadyExists" && attempt < kCreateAttempts) {
                LearnHighestId();
                continue;
            }
            FLastFailure = refusalText(o);
            return -1;
        } catch (const nimbrak::cloud::TransportError &e) {
            if (tableHolds(*TableService, FTablename, key, &entity))
                return id;
            FLastFailure = e.message();
            return -1;
        } catch (const nimbrak::Error &e) {
            FLastFailure = e.message();
            return -1;
        }
    }
}

void TDataModule1::LearnHighestId()
{
    // Raises MaxId to what the table holds now. When the table cannot be read, the id
    // just refused is used up all the same, and the next try steps past it.
    QList<TToDo> rows;
    try {
        ToDoList(&rows);
    } catch (const nimbrak::Error &) {
    }
}

bool TDataModule1::ToDoRead(int Id, TToDo &AValue)
{
    RequireAccount();
    const QString key = IdToKey(Id);
    const auto r = TableService->queryEntity(FTablename, key, key);
    if (r.status != 200)
        return false;
    fillTexts(r.entity, AValue);
    return true;
}

bool TDataModule1::ToDoUpdate(const TToDo &AValue)
{
    FLastFailure.clear();
    if (!FAccount.isConfigured()) {
        FLastFailure = QStringLiteral("Brak ustawień konta Azure Storage.");
        return false;
    }
    nimbrak::cloud::checkTableName(FTablename);
    const QString key = IdToKey(AValue.Id);
    const TableEntity entity = entityFor(key, AValue);
    try {
        const auto o = TableService->updateEntity(FTablename, entity);
        if (o.status == 204)
            return true;
        FLastFailure = refusalText(o);
        return false;
    } catch (const nimbrak::cloud::TransportError &e) {
        if (tableHolds(*TableService, FTablename, key, &entity))
            return true;
        FLastFailure = e.message();
        return false;
    } catch (const nimbrak::Error &e) {
        FLastFailure = e.message();
        return false;
    }
}

bool TDataModule1::ToDoDelete(int Id)
{
    FLastFailure.clear();
    if (!FAccount.isConfigured()) {
        FLastFailure = QStringLiteral("Brak ustawień konta Azure Storage.");
        return false;
    }
    nimbrak::cloud::checkTableName(FTablename);
    const QString key = IdToKey(Id);
    try {
        const auto o = TableService->deleteEntity(FTablename, key, key);
        if (o.status == 204)
            return true;
        FLastFailure = refusalText(o);
        return false;
    } catch (const nimbrak::cloud::TransportError &e) {
        if (tableHolds(*TableService, FTablename, key, nullptr))
            return true;
        FLastFailure = e.message();
        return false;
    } catch (const nimbrak::Error &e) {
        FLastFailure = e.message();
        return false;
    }
}

void TDataModule1::ToDoList(QList<TToDo> *AList)
{
    if (!AList)
        return;
    AList->clear();
    RequireAccount();

    const auto append = [this, AList](const QList<TableEntity> &rows) {
        for (const TableEntity &e : rows) {
            TToDo v;
            v.Id = keyToId(e.value(kRowKey));
            fillTexts(e, v);
            AList->append(std::move(v));
            if (MaxId < AList->last().Id)
                MaxId = AList->last().Id;
        }
    };

    // Every page, so that all rows are shown and MaxId sees every id. A page is
    // read on a helper thread while the next one is on its way; rows are
    // appended here, in the service's order.
    RawEntityPage page = TableService->fetchEntityPage(FTablename);
    if (page.status == 404)
        return; // no such table: nothing to list
    // Any other refusal raises, on the first page or a later one: a wrong key must
    // not look like an empty table, nor a cut listing like a whole one (the next id
    // could then collide with a row further on).
    for (int pages = 1;; ++pages) {
        if (page.status != 200)
            throw listingRefused(FTablename, page);
        auto parsed = std::async(std::launch::async, nimbrak::cloud::parseEntityListJson, std::move(page.body));
        if (!page.hasMore()) {
            append(parsed.get());
            return;
        }
        if (pages >= kMaxListPages) {
            append(parsed.get());
            throw nimbrak::Error(
                QStringLiteral("Lista wierszy tabeli \"%1\" w chmurze nie kończy się: usługa "
                               "zapowiada kolejne strony po %2 stronach. Odczyt przerwano.")
                    .arg(FTablename)
                    .arg(pages));
        }
        RawEntityPage next;
        try {
            next = TableService->fetchEntityPage(FTablename, page.nextPartitionKey, page.nextRowKey);
        } catch (...) {
            append(parsed.get()); // the rows that did arrive are listed before the error escapes
            throw;
        }
        append(parsed.get());
        page = std::move(next);
    }
}
