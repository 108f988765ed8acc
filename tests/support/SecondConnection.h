#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace nimbrak::test {

// A second SQLite connection of the test's own, with a private cache: SQLite's
// file locks stand between it and the program's connection as between two
// processes. The Windows tests use it where the Linux ones start Debian's
// Python, which Wine cannot run attached.

// Rows of `sql` with their columns joined by '|' (NULL as "<NULL>"); on failure
// empty, with the reason in `error`.
QStringList readRowsSecondConnection(const QString &dbPath, const QString &sql, QString *error);

// Runs statements (separated by ';'); false with the reason in `error`.
bool execSecondConnection(const QString &dbPath, const QString &sql, QString *error);

// `begin` (e.g. "BEGIN EXCLUSIVE") on a thread of its own, held until release()
// or for holdSeconds (when > 0), then rolled back.
class SecondConnectionLock {
public:
    SecondConnectionLock(const QString &dbPath, const QString &begin, double holdSeconds);
    ~SecondConnectionLock();
    SecondConnectionLock(const SecondConnectionLock &) = delete;
    SecondConnectionLock &operator=(const SecondConnectionLock &) = delete;
    bool isHeld() const { return m_held; }
    QString error() const { return m_error; }
    void release();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_released = false;
    bool m_held = false;
    QString m_error;
    std::thread m_thread;
};

} // namespace nimbrak::test
