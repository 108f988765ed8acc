/*
 * Reads and replaces the access lists of files and folders through the Win32 security calls. One
 * part judges a list by walking its entries in order and asking whether a broad group is let in to
 * read. Another writes a list with a single entry, for the user the process runs as, cut off from
 * the parent folder. KeptAccessList brackets a file replacement: it must be constructed while the
 * old file is still in place, and restoreOn is called after the rename, where it uses the judging
 * part to decide whether the old list has to go back.
 */
#include "OwnerOnly_win.h"

#include <QDir>

#include <windows.h>

#include <aclapi.h>
#include <iterator>

namespace nimbrak::platform {

namespace {

// One of these bits is enough to count as reading. The generic bits are tested as well because an
// entry can carry them unmapped; a mask with write rights alone matches none and is passed over.
constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;

// The SID is built inside the object, so there is nothing to free, but the pointer from sid()
// lives no longer than the object. If creation fails sid() is null, and the comparison loop skips
// that group.
struct WellKnownSid {
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    bool made = false;
    explicit WellKnownSid(WELL_KNOWN_SID_TYPE type)
    {
        DWORD size = sizeof bytes;
        made = CreateWellKnownSid(type, nullptr, bytes, &size) != 0;
    }
    PSID sid() { return made ? PSID(bytes) : nullptr; }
};

// The file's security descriptor (LocalFree it) with its access list, or null.
PSECURITY_DESCRIPTOR accessListOf(const QString &path, PACL *dacl)
{
    const QString native = QDir::toNativeSeparators(path);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // On success *dacl points into the returned descriptor, so freeing the descriptor ends both.
    // Success with a null *dacl means the object has no list, which callers must tell apart from a
    // null result.
    if (GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(native.utf16()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return nullptr;
    return descriptor;
}

} // namespace

bool ReadableByOthers(const QString &path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = accessListOf(path, &dacl);
    if (!descriptor)
        return true;
    // Frees the descriptor on every return below; the list and its entries lie inside it.
    struct Free {
        PSECURITY_DESCRIPTOR d;
        ~Free() { LocalFree(d); }
    } freeLater{descriptor};
    if (!dacl)
        return true; // no list at all: full access for everyone

    WellKnownSid groups[] = {WellKnownSid(WinWorldSid), WellKnownSid(WinBuiltinUsersSid),
                             WellKnownSid(WinAuthenticatedUserSid)};
    // One flag for each group, at the same index as in groups. Deny Users then allow Users gives
    // false, but deny Users then allow Everyone still gives true, since a denial counts for its
    // own group alone.
    bool denied[std::size(groups)] = {};
    // Entries apply in order: a denial before an allowance wins.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            return true;
        const auto *header = static_cast<ACE_HEADER *>(entry);
        // An inherit-only entry is meant for children and has no effect on this object.
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        ACCESS_MASK mask = 0;
        PSID sid = nullptr;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto *ace = static_cast<ACCESS_ALLOWED_ACE *>(entry);
            mask = ace->Mask;
            // The SID is stored inline from SidStart onwards, so the address of that field is the
            // SID.
            sid = &ace->SidStart;
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto *ace = static_cast<ACCESS_DENIED_ACE *>(entry);
            mask = ace->Mask;
            sid = &ace->SidStart;
        } else {
            continue;
        }
        if (!(mask & kReadRights))
            continue;
        for (std::size_t g = 0; g < std::size(groups); ++g) {
            if (!groups[g].sid() || !EqualSid(sid, groups[g].sid()))
                continue;
            if (header->AceType == ACCESS_DENIED_ACE_TYPE)
                denied[g] = true;
            else if (!denied[g])
                return true;
        }
    }
    return false;
}

bool RestrictToOwner(const QString &path, bool folder)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    // The call writes the TOKEN_USER and, behind it, the SID it points to, so the buffer has room
    // for both. It must outlive the SetEntriesInAclW call, which reads the SID.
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
    // With no old list passed in, the new one holds this entry alone. It is allocated by the call
    // and freed below, whether or not it could be set.
    if (SetEntriesInAclW(1, &owner, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    QString native = QDir::toNativeSeparators(path);
    // The protected flag keeps the parent's inheritable entries out; without it the folder's wider
    // access would be merged back in.
    const DWORD result = SetNamedSecurityInfoW(
        reinterpret_cast<LPWSTR>(native.data()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return result == ERROR_SUCCESS;
}

KeptAccessList::KeptAccessList(const QString &path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = accessListOf(path, &dacl);
    if (!descriptor)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // If the control bits cannot be read, m_protected stays false and the list is later put back
    // as an inheriting one.
    if (GetSecurityDescriptorControl(descriptor, &control, &revision))
        m_protected = control & SE_DACL_PROTECTED;
    // The object now owns the descriptor and frees it in the destructor; m_dacl must not be freed
    // by itself.
    m_descriptor = descriptor;
    m_dacl = dacl;
}

KeptAccessList::~KeptAccessList()
{
    if (m_descriptor)
        LocalFree(m_descriptor);
}

// A new file whose list cannot be read counts as readable by others, so putting the old list back
// is attempted there too.
bool KeptAccessList::restoreOn(const QString &path) const
{
    // Only a wider list is narrowed again: where the rename left the file to its
    // owner (a folder that hands on nothing more) there is nothing to put back.
    if (!m_descriptor || !ReadableByOthers(path))
        return true;
    // A list that inherits keeps inheriting: only its own entries are set again.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (m_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    QString native = QDir::toNativeSeparators(path);
    return SetNamedSecurityInfoW(reinterpret_cast<LPWSTR>(native.data()), SE_FILE_OBJECT, what, nullptr,
                                 nullptr, static_cast<PACL>(m_dacl), nullptr) == ERROR_SUCCESS;
}

} // namespace nimbrak::platform
