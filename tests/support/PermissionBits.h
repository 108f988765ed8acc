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
// write that still goes through fails the case. In the Windows build it cannot
// be judged under Wine here: Wine runs as root, and a file's read-only mark or
// access list is only its Unix mode bits there, which root's writes pass (a real
// Windows refuses the write of a read-only file even to an administrator).
#ifdef Q_OS_WIN
#define NIMBRAK_REQUIRE_REFUSED(held, what)                                                                  \
    do {                                                                                                     \
        if (!(held))                                                                                         \
            QSKIP(what ": Wine runs as root here, where the read-only mark is only Unix mode bits");         \
    } while (false)
// A folder's read-only mark never stops new files on Windows; only an access list
// that denies it does, and Wine keeps none.
#define NIMBRAK_REQUIRE_REFUSED_FOLDER(held, what)                                                           \
    do {                                                                                                     \
        if (!(held))                                                                                         \
            QSKIP(what ": Windows ignores a folder's read-only mark (only a denying access list refuses "    \
                       "new files, and Wine keeps none)");                                                   \
    } while (false)
#else
#define NIMBRAK_REQUIRE_REFUSED(held, what)                                                                  \
    QVERIFY2(held, what ": this user cannot be held to permission bits")
#define NIMBRAK_REQUIRE_REFUSED_FOLDER(held, what) NIMBRAK_REQUIRE_REFUSED(held, what)
#endif
