#pragma once

#include <QtTest/QTest>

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
