/*
 * Attaches to the parent's console and reopens on it those standard streams that had no handle
 * before.
 */
#include "ParentConsole_win.h"

#include <cstdio>

#include <windows.h>

void UseParentConsole()
{
    // Read before AttachConsole, which can itself set the standard handles.
    const bool hadOut = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr;
    const bool hadErr = GetStdHandle(STD_ERROR_HANDLE) != nullptr;
    const bool hadIn = GetStdHandle(STD_INPUT_HANDLE) != nullptr;
    if ((hadOut && hadErr && hadIn) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!hadOut)
        (void)std::freopen("CONOUT$", "w", stdout);
    if (!hadErr)
        (void)std::freopen("CONOUT$", "w", stderr);
    if (!hadIn)
        (void)std::freopen("CONIN$", "r", stdin);
}
