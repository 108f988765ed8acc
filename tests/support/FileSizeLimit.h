#pragma once

// Cases that cut a write short lower the process's file-size limit (RLIMIT_FSIZE),
// as a full disk would. Windows has no such limit; only a full volume cuts a
// write there, so those cases say so and stop.
#ifdef Q_OS_WIN
#define NIMBRAK_SKIP_WITHOUT_FILE_SIZE_LIMIT()                                                               \
    QSKIP("Windows has no file-size limit for a process (RLIMIT_FSIZE): a write cut short needs a full "     \
          "volume")
#else
#define NIMBRAK_SKIP_WITHOUT_FILE_SIZE_LIMIT()                                                               \
    do {                                                                                                     \
    } while (false)
#endif
