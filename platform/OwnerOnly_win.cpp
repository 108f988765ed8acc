/*
 * Replaces the access list of one file or folder with a single entry for the user the process runs
 * as. The user's SID is read from the process token, made into a list and then set on the path; a
 * failure at any of these steps gives false.
 */
#include "OwnerOnly_win.h"

#include <QDir>

#include <windows.h>

#include <aclapi.h>

namespace nimbrak::platform {

bool RestrictToOwner(const QString &path, bool folder)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    // Windows writes the TOKEN_USER and, behind it, the SID it points to, so there is room for the
    // largest SID. The buffer must live until the list is built.
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!known)
        return false;

    EXPLICIT_ACCESS_W owner = {};
    owner.grfAccessPermissions = GENERIC_ALL;
    owner.grfAccessMode = SET_ACCESS;
    owner.grfInheritance = folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    owner.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    owner.Trustee.TrusteeType = TRUSTEE_IS_USER;
    owner.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &owner, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    QString native = QDir::toNativeSeparators(path);
    // Without the PROTECTED flag the parent folder's inheritable entries would be added to the new
    // list.
    const DWORD result = SetNamedSecurityInfoW(
        reinterpret_cast<LPWSTR>(native.data()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return result == ERROR_SUCCESS;
}

} // namespace nimbrak::platform
