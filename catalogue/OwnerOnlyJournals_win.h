#pragma once

namespace nimbrak::catalogue::sqlite {

// Windows has no umask, and SQLite's Windows layer creates a journal with the
// folder's access list, which often lets every user read the catalogue's pages.
// This makes the default layer one that makes each journal, WAL and shared-memory
// file owner-only before SQLite writes a byte into it. Idempotent.
void InstallOwnerOnlyJournals();

} // namespace nimbrak::catalogue::sqlite
