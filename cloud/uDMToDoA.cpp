#include "uDMToDoA.h"

#include "Error.h"
#include "HttpTransport.h"
#include "ListLimits.h"
#include "TableService.h"

#include <exception>
#include <future>

using nimbrak::cloud::RawEntityPage;
using nimbrak::cloud::refusalText;
using nimbrak::cloud::ServiceOutcome;
using nimbrak::cloud::TableEntity;

namespace {

// Four-digit keys end at 9999: a larger id has no key.
constexpr qint32 kHighestId = 9999;
// Another copy of the program may take the id meant for a new row; so many inserts
// under the next free id, and no more, before the create gives up.
constexpr int kCreateAttempts = 10;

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
nimbrak::Error listingRefused(const QString &table, const ServiceOutcome &o)
{
    return nimbrak::Error(
        QStringLiteral("Nie można odczytać tabeli \"%1\" w chmurze. Usługa odpowiedziała: %2")
            .arg(table, refusalText(o)));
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

// A page's rows as the list holds them, made on the helper thread that reads
// the page. A row key that is no number ends the page there; the rows before
// it are kept and the error travels with them.
struct PageRows {
    QList<TToDo> rows;
    std::exception_ptr error;
};

PageRows pageRows(const QByteArray &body)
{
    const QList<TableEntity> entities = nimbrak::cloud::parseEntityListJson(body);
    PageRows out;
    out.rows.reserve(entities.size());
    try {
        for (const TableEntity &e : entities) {
            TToDo v;
            v.Id = keyToId(e.value(kRowKey));
            fillTexts(e, v);
            out.rows.append(std::move(v));
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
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

TDataModule1::WriteResult TDataModule1::Write(const std::function<ServiceOutcome()> &ASend, int AConfirmed,
                                              const QString &AKey, const TableEntity *AExpected)
{
    try {
        const ServiceOutcome o = ASend();
        if (o.status == AConfirmed)
            return {true, o, {}};
        return {false, o, refusalText(o)};
    } catch (const nimbrak::cloud::TransportError &e) {
        if (tableHolds(*TableService, FTablename, AKey, AExpected))
            return {true, {}, {}};
        return {false, {}, e.message()};
    } catch (const nimbrak::Error &e) {
        return {false, {}, e.message()};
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
        const WriteResult w =
            Write([&] { return TableService->insertEntity(FTablename, entity); }, 201, key, &entity);
        if (w.done)
            return id;
        // The table is shared: another user's row took the id since our listing.
        // The row goes in under the next id nobody holds.
        if (w.answer.status == 409 && w.answer.errorCode == "EntityAlreadyExists" &&
            attempt < kCreateAttempts) {
            LearnHighestId();
            continue;
        }
        FLastFailure = w.failure;
        return -1;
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
    const WriteResult w =
        Write([&] { return TableService->updateEntity(FTablename, entity); }, 204, key, &entity);
    FLastFailure = w.failure;
    return w.done;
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
    const WriteResult w =
        Write([&] { return TableService->deleteEntity(FTablename, key, key); }, 204, key, nullptr);
    FLastFailure = w.failure;
    return w.done;
}

void TDataModule1::ToDoList(QList<TToDo> *AList)
{
    if (!AList)
        return;
    AList->clear();
    RequireAccount();

    const auto append = [this, AList](PageRows page) {
        for (TToDo &v : page.rows) {
            if (MaxId < v.Id)
                MaxId = v.Id;
            AList->append(std::move(v));
        }
        if (page.error)
            std::rethrow_exception(page.error);
    };

    // Every page, so that all rows are shown and MaxId sees every id. A page is
    // read and made into rows on a helper thread while the next one is on its
    // way; they are appended here, in the service's order.
    // Only what a row shows: the service then serialises and sends a third less
    // per row (no PartitionKey, no Timestamp), most of a listing's time.
    static const QList<QByteArray> kListed = {"RowKey", "Temat", "Opis", "NazwaAzure", "SciezkaLokal"};
    RawEntityPage page = TableService->fetchEntityPage(FTablename, {}, {}, kListed);
    if (page.status == 404)
        return; // no such table: nothing to list
    // Any other refusal raises, on the first page or a later one: a wrong key must
    // not look like an empty table, nor a cut listing like a whole one (the next id
    // could then collide with a row further on).
    for (int pages = 1;; ++pages) {
        if (page.status != 200)
            throw listingRefused(FTablename, page);
        auto parsed = std::async(std::launch::async, pageRows, std::move(page.body));
        if (!page.hasMore()) {
            append(parsed.get());
            return;
        }
        if (pages >= nimbrak::cloud::kMaxListPages) {
            append(parsed.get());
            throw nimbrak::Error(
                QStringLiteral("Lista wierszy tabeli \"%1\" w chmurze nie kończy się: usługa "
                               "zapowiada kolejne strony po %2 stronach. Odczyt przerwano.")
                    .arg(FTablename)
                    .arg(pages));
        }
        RawEntityPage next;
        try {
            next = TableService->fetchEntityPage(FTablename, page.nextPartitionKey, page.nextRowKey, kListed);
        } catch (...) {
            append(parsed.get()); // the rows that did arrive are listed before the error escapes
            throw;
        }
        append(parsed.get());
        page = std::move(next);
    }
}
