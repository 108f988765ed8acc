#pragma once

#include <QString>

namespace nimbrak::config {

// An INI file with the Windows profile-file rules: section and key names
// compared without regard to case, a write replaces the key's line in place or
// appends it to the end of its section (the section is appended when missing),
// and the first write creates the file. Every write replaces the file
// atomically (temporary file + rename), so a crash never leaves it half-written;
// only where the folder takes no temporary file but the file itself may be
// written is it rewritten in place, checked (write, flush, sync, size) and put
// back as it was when that fails.
// A file that starts with a byte order mark is read as UTF-8 or UTF-16 (little
// or big endian) and rewritten in the same encoding with its mark; without a
// mark its bytes are taken as UTF-8.
// Each call opens, reads or writes, and closes; nothing is cached.
class IniFile {
public:
    explicit IniFile(const QString &path);

    QString path() const { return m_path; }
    bool exists() const;

    // The value after the first "=" of the key's line, blanks around it trimmed;
    // defaultValue when the file, the section or the key is absent.
    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue = QString()) const;

    // Throws nimbrak::Error naming the file when it cannot be written.
    void writeString(const QString &section, const QString &key, const QString &value);

    // The text of a file's content as the reads see it (mark removed, UTF-16 decoded).
    static QString decodeText(const QByteArray &data);

private:
    QString m_path;
};

} // namespace nimbrak::config
