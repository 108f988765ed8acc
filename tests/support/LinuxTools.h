#pragma once

#include <QtTest/QTest>

namespace nimbrak::test {

// True under Wine (its ntdll exports its version), never on a real Windows.
bool RunningUnderWine();

} // namespace nimbrak::test

// A case that checks our work with one of the Linux tools (node with the official
// clients, openssl, Debian's python3 with openpyxl, 7z) says so and stops in the
// Windows build, whose tests run under Wine here: Wine starts a Linux program
// only detached, without its output or exit code. On Linux nothing is skipped:
// a missing tool fails the case.
#ifdef Q_OS_WIN
#define NIMBRAK_SKIP_LINUX_TOOL(tool)                                                                        \
    QSKIP("checked with the Linux program " tool ", which the Windows build cannot run here (Wine "          \
          "starts a Linux program only detached, without its output or exit code)")
#else
#define NIMBRAK_SKIP_LINUX_TOOL(tool)                                                                        \
    do {                                                                                                     \
    } while (false)
#endif

// A case Wine cannot judge, checked where it runs: a real Windows runs it.
#define NIMBRAK_SKIP_UNDER_WINE(why)                                                                         \
    do {                                                                                                     \
        if (nimbrak::test::RunningUnderWine())                                                               \
            QSKIP("Wine: " why);                                                                             \
    } while (false)
