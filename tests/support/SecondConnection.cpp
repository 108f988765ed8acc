/*
 * Reaches an SQLite database through a connection of its own, so a test can read, change or lock
 * it independently of the code under test. The two functions open, run and close within one call.
 * SecondConnectionLock instead keeps a transaction open on a thread; that thread and the test's
 * share their state under m_mutex and wake each other through m_changed.
 */
#include "SecondConnection.h"

#include <sqlite3.h>

#include <chrono>

namespace nimbrak::test {

namespace {

sqlite3 *openPrivate(const QString &dbPath, QString *error)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(dbPath.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE |
                                       SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        *error = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // SQLite can hand out a handle even when opening fails, so it is closed here, after its
        // message has been copied.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

} // namespace

QStringList readRowsSecondConnection(const QString &dbPath, const QString &sql, QString *error)
{
    QStringList rows;
    sqlite3 *db = openPrivate(dbPath, error);
    if (!db)
        return rows;
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    // A failed prepare skips the loop. Each row resets rc to SQLITE_OK, so the loop leaves
    // SQLITE_DONE or an error behind.
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        QStringList values;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
            // A row of 1, NULL and a becomes "1|<NULL>|a".
            values << (text ? QString::fromUtf8(text) : QStringLiteral("<NULL>"));
        }
        rows << values.join(QLatin1Char('|'));
        rc = SQLITE_OK;
    }
    // Rows read before an error are dropped, so a partial result is never returned.
    if (rc != SQLITE_DONE) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        rows.clear();
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

bool execSecondConnection(const QString &dbPath, const QString &sql, QString *error)
{
    sqlite3 *db = openPrivate(dbPath, error);
    if (!db)
        return false;
    char *message = nullptr;
    const bool ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

SecondConnectionLock::SecondConnectionLock(const QString &dbPath, const QString &begin, double holdSeconds)
{
    m_thread = std::thread([this, dbPath, begin, holdSeconds] {
        QString error;
        sqlite3 *db = openPrivate(dbPath, &error);
        char *message = nullptr;
        const bool held =
            db && sqlite3_exec(db, begin.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK;
        if (db && !held)
            error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        // Reported even when opening or `begin` failed, otherwise the constructor would wait
        // forever.
        std::unique_lock lock(m_mutex);
        m_started = true;
        m_held = held;
        m_error = error;
        m_changed.notify_all();
        if (held) {
            // With holdSeconds 0.5 the transaction ends after half a second or at release(),
            // whichever is first; with 0 only release() ends it.
            const auto released = [this] { return m_released; };
            if (holdSeconds > 0)
                m_changed.wait_for(lock, std::chrono::duration<double>(holdSeconds), released);
            else
                m_changed.wait(lock, released);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    });
    // Returns once the thread has either taken its transaction or failed, so the caller need not
    // sleep.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_started; });
}

SecondConnectionLock::~SecondConnectionLock()
{
    release();
}

void SecondConnectionLock::release()
{
    {
        // The flag changes under the mutex so the wakeup cannot be missed. The mutex is dropped
        // before join, since the thread needs it to wake and roll back. A second call finds
        // nothing to join.
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace nimbrak::test
