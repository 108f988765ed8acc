#pragma once

#include <QDir>
#include <QString>

#include "LinuxTools.h"

#include <windows.h>

#include <aclapi.h>

namespace nimbrak::test {

// Gives the file an access list of its own (nothing inherited): full access for
// its owner, and read access for Users and/or Everyone when asked; the Windows
// counterpart of the group and other read bits. A folder given `passedOn` hands
// the list to what is made in it.
inline bool SetReadAcl(const QString &path, bool users, bool everyone, bool passedOn = false)
{
    BYTE worldSid[SECURITY_MAX_SID_SIZE], usersSid[SECURITY_MAX_SID_SIZE];
    DWORD worldSize = sizeof worldSid, usersSize = sizeof usersSid;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, worldSid, &worldSize) ||
        !CreateWellKnownSid(WinBuiltinUsersSid, nullptr, usersSid, &usersSize))
        return false;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    BYTE userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD userSize = 0;
    const bool gotUser = GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &userSize);
    CloseHandle(token);
    if (!gotUser)
        return false;
    const PSID owner = reinterpret_cast<TOKEN_USER *>(userBuffer)->User.Sid;

    EXPLICIT_ACCESS_W entries[3] = {};
    ULONG count = 0;
    const auto grant = [&](PSID sid, DWORD rights) {
        EXPLICIT_ACCESS_W &e = entries[count++];
        e.grfAccessPermissions = rights;
        e.grfAccessMode = SET_ACCESS;
        e.grfInheritance = passedOn ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    };
    grant(owner, GENERIC_ALL);
    if (users)
        grant(usersSid, GENERIC_READ);
    if (everyone)
        grant(worldSid, GENERIC_READ);
    PACL acl = nullptr;
    if (SetEntriesInAclW(count, entries, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    QString native = QDir::toNativeSeparators(path);
    const DWORD result = SetNamedSecurityInfoW(
        reinterpret_cast<LPWSTR>(native.data()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return result == ERROR_SUCCESS;
}

// Under Wine a file's access list is made from its Unix mode bits, and one set on
// a file that a rename put in place is not kept at all. True when that is why the
// file reads as open to others: an owner-only list set here does not read back
// either. A real Windows keeps the list, so there it is always false.
template <typename ReadableByOthers> bool WineKeepsNoAcl(const QString &path, ReadableByOthers readable)
{
    return RunningUnderWine() && SetReadAcl(path, false, false) && readable(path);
}

} // namespace nimbrak::test
