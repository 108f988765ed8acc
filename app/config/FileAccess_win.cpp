/*
 * Tells whether a file's Windows access list lets one of three broad groups read it: Everyone,
 * Users or Authenticated Users. ReadableByOthersAcl() walks the entries in order, compares them
 * with the groups and stops at the first read allowance not preceded by a denial for the same
 * group. When the list or one of its entries cannot be read, the answer is true, the cautious one.
 */
#include "FileAccess_win.h"

#include <QDir>

#include <windows.h>

#include <aclapi.h>
#include <iterator>

namespace nimbrak::config {

namespace {

// A single shared bit is enough, so an entry with GENERIC_ALL counts even if FILE_READ_DATA is not
// set in it.
constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;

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

} // namespace

bool ReadableByOthersAcl(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(native.utf16()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return true;
    // dacl points into descriptor, so the block may be freed only after the walk; the destructor
    // does that on each return below.
    struct Free {
        PSECURITY_DESCRIPTOR d;
        ~Free() { LocalFree(d); }
    } freeLater{descriptor};
    if (!dacl)
        return true; // no list at all: full access for everyone

    WellKnownSid groups[] = {WellKnownSid(WinWorldSid), WellKnownSid(WinBuiltinUsersSid),
                             WellKnownSid(WinAuthenticatedUserSid)};
    bool denied[std::size(groups)] = {};
    // Entries apply in order: a denial before an allowance wins.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            return true;
        const auto *header = static_cast<ACE_HEADER *>(entry);
        // Such an entry is only handed down to children and grants nothing on the object itself.
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        ACCESS_MASK mask = 0;
        PSID sid = nullptr;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto *ace = static_cast<ACCESS_ALLOWED_ACE *>(entry);
            mask = ace->Mask;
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
            // Denials are kept per group: after one for Users, an allowance for Users is passed
            // over, but a later allowance for Everyone still returns true.
            if (header->AceType == ACCESS_DENIED_ACE_TYPE)
                denied[g] = true;
            else if (!denied[g])
                return true;
        }
    }
    return false;
}

} // namespace nimbrak::config
