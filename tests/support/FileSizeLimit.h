#pragma once

#include <QtTest/QTest>

// Cases that cut a write short lower the process's file-size limit (RLIMIT_FSIZE),
// as a full disk would. Windows has no such limit; only a full volume cuts a
// write there, so those cases say so and stop.
#ifdef Q_OS_WIN
#define NIMBRAK_SKIP_WITHOUT_FILE_SIZE_LIMIT()                                                               \
    QSKIP("Windows has no file-size limit for a process (RLIMIT_FSIZE): a write cut short needs a full "     \
          "volume")
#else
#define NIMBRAK_SKIP_WITHOUT_FILE_SIZE_LIMIT()                                                               \
    do {                                                                                                     \
    } while (false)

#include <csignal>
#include <sys/resource.h>

namespace nimbrak::test {

// Makes writes past `bytes` fail for the whole process, as a full disk would;
// 0 leaves the limit alone.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (bytes == 0)
            return;
        m_active = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{bytes, m_saved.rlim_max};
        m_active = m_active && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
        if (!m_active)
            QTest::qFail("cannot lower the file size limit", __FILE__, __LINE__);
    }
    ~FileSizeLimit()
    {
        if (m_active)
            setrlimit(RLIMIT_FSIZE, &m_saved);
        if (m_handler)
            std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_active = false;
};

} // namespace nimbrak::test
#endif
