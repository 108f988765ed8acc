#pragma once

#ifdef __linux__
#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace nimbrak::test {

#ifndef __linux__
// Elsewhere the tests do not run with rights that pass every check.
class PermissionBitsApply {
public:
    PermissionBitsApply() {} // user-provided: a scope's holder is no unused variable
    PermissionBitsApply(const PermissionBitsApply &) = delete;
    PermissionBitsApply &operator=(const PermissionBitsApply &) = delete;
};
#else

// Root passes every permission check. Without these two capabilities the calling
// thread is held to the permission bits like any user; they come back on destruction.
// Capabilities belong to a thread, so nothing else in the process is touched.
class PermissionBitsApply {
public:
    PermissionBitsApply()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_changed = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionBitsApply()
    {
        if (m_changed)
            syscall(SYS_capset, &m_header, m_saved);
    }
    PermissionBitsApply(const PermissionBitsApply &) = delete;
    PermissionBitsApply &operator=(const PermissionBitsApply &) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

#endif

} // namespace nimbrak::test

// A case that needs this process refused a write checks that first. On Linux a
// write that still goes through fails the case; under Wine it cannot be judged:
// Wine runs here as root, whose Linux writes pass every permission check, and it
// keeps but does not enforce Windows access lists (a real Windows refuses through
// the read-only attribute or a denying entry).
#ifdef Q_OS_WIN
#define NIMBRAK_REQUIRE_REFUSED(held, what)                                                                  \
    do {                                                                                                     \
        if (!(held))                                                                                         \
            QSKIP(what ": Wine runs as root here and enforces no access list, so no write is refused");      \
    } while (false)
#else
#define NIMBRAK_REQUIRE_REFUSED(held, what)                                                                  \
    QVERIFY2(held, what ": this user cannot be held to permission bits")
#endif
