// The installation settings file as a whole: every value checked, secrets in a
// file only its owner may read, and whatever the file holds, no message about
// it and no value read from it that is not a secret shows a secret.
#include "Error.h"
#include "FuzzSupport.h"
#include "IniFile.h"
#include "InstallSettings.h"

#include <QFile>

using nimbrak::config::InstallSettings;

namespace {

struct Outcome {
    QString text; // the refusal, or every value that is not a secret
};

Outcome load(const QByteArray &content)
{
    const QString dir = nimbrak::fuzz::workDir().path();
    const QString path = dir + QLatin1Char('/') + InstallSettings::fileName();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            nimbrak::fuzz::fail("cannot write the input file");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(content);
    }
    Outcome o;
    try {
        const InstallSettings s = InstallSettings::load(dir, QProcessEnvironment());
        o.text = QStringList{s.storageContainer, s.storageCaFile, s.mailHost, s.mailUser, s.mailAddress,
                             s.mailCaFile, s.infoPhone, s.infoEmail}
                     .join(QLatin1Char('\n'));
    } catch (const nimbrak::Error &e) {
        o.text = e.message();
    }
    return o;
}

// The secrets the file gives, read as the program reads the file.
QStringList secrets(const QString &path)
{
    const nimbrak::config::IniFile ini(path);
    QStringList out{ini.readString(QStringLiteral("Mail"), QStringLiteral("Password")),
                    ini.readString(QStringLiteral("Admin"), QStringLiteral("PasswordHash"))};
    const QString cs = ini.readString(QStringLiteral("Storage"), QStringLiteral("ConnectionString"));
    for (const QString &item : cs.split(QLatin1Char(';'))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString name = eq > 0 ? item.left(eq).trimmed() : QString();
        if (name.compare(QLatin1String("AccountKey"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String("SharedAccessSignature"), Qt::CaseInsensitive) == 0)
            out << item.mid(eq + 1).trimmed();
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content = nimbrak::fuzz::bytes(data, size);
    const Outcome o = load(content);
    const QString path = nimbrak::fuzz::workDir().path() + QLatin1Char('/') + InstallSettings::fileName();
    const QString text = nimbrak::config::IniFile::decodeText(content);
    for (const QString &secret : secrets(path)) {
        // A secret that stands elsewhere in the file too may be shown as that.
        if (secret.isEmpty() || text.count(secret) != 1 || !o.text.contains(secret))
            continue;
        // The same text with the secret replaced (as UTF-8, which reads the same).
        const QByteArray other = nimbrak::fuzz::withoutSecret(text, secret).toUtf8();
        FUZZ_CHECK(!nimbrak::fuzz::shows(secret, o.text, load(other).text), o.text);
    }
    return 0;
}
