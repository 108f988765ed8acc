/*
 * Checks the ids made by TIDGen, first with a fixed clock and a fixed random draw, then with the
 * real generator. An id is a prefix, seventeen digits of date and time down to the millisecond,
 * and three digits that are the draw plus 100. The clock and the random source are static, so
 * cleanup() resets them between tests. The program has a second mode as well: with an environment
 * variable set it only prints sixteen draws, and one test starts it twice that way to compare
 * separate processes.
 */
#include "uIDGen.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <cstdio>

namespace {
const char kPrintDraws[] = "NIMBRAK_IDGEN_PRINT_DRAWS";
}

class TestIDGen : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row. It is needed because the
    // clock set in readsTheClockOncePerName() refers to a local variable that is gone once the
    // test returns, and because the tests of real draws must not inherit a fixed one.
    void cleanup()
    {
        TIDGen::setClock({});
        TIDGen::setRandomSource({});
    }

    void nameFromFixedClock_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("draw");
        QTest::addColumn<QString>("id1");
        QTest::addColumn<QString>("id5");

        const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
        };
        // The draw 412 becomes 512 at the end, and millisecond 45 is padded to 045, so that the
        // time part keeps its seventeen digits.
        QTest::newRow("reference moment")
            << at(2024, 3, 5, 7, 8, 9, 45) << 412 << "A20240305070809045512" << "AZURE_20240305070809045512";
        QTest::newRow("millisecond 0") << at(2024, 3, 5, 7, 8, 9, 0) << 412 << "A20240305070809000512"
                                       << "AZURE_20240305070809000512";
        QTest::newRow("millisecond 7") << at(2024, 3, 5, 7, 8, 9, 7) << 412 << "A20240305070809007512"
                                       << "AZURE_20240305070809007512";
        QTest::newRow("millisecond 999") << at(2024, 3, 5, 7, 8, 9, 999) << 412 << "A20240305070809999512"
                                         << "AZURE_20240305070809999512";
        QTest::newRow("midnight 1 January") << at(2025, 1, 1, 0, 0, 0, 0) << 412 << "A20250101000000000512"
                                            << "AZURE_20250101000000000512";
        QTest::newRow("last moment of the year") << at(2025, 12, 31, 23, 59, 59, 999) << 412
                                                 << "A20251231235959999512" << "AZURE_20251231235959999512";
        // Adding 100 keeps the random part at three digits without padding: 0 gives 100 and 899
        // gives 999.
        QTest::newRow("lowest random part") << at(2024, 3, 5, 7, 8, 9, 45) << 0 << "A20240305070809045100"
                                            << "AZURE_20240305070809045100";
        QTest::newRow("highest random part") << at(2024, 3, 5, 7, 8, 9, 45) << 899 << "A20240305070809045999"
                                             << "AZURE_20240305070809045999";
    }

    void nameFromFixedClock()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, draw);
        QFETCH(QString, id1);
        QFETCH(QString, id5);
        TIDGen::setClock([now] { return now; });
        TIDGen::setRandomSource([draw] { return draw; });

        QCOMPARE(TIDGen::NewID(), id1);
        QCOMPARE(TIDGen::NewID5(), id5);
        // One letter and 20 digits make 21 characters; the six of "AZURE_" and the same 20 digits
        // make 26.
        QCOMPARE(id1.size(), 21);
        QCOMPARE(id5.size(), 26);
        // Without its first letter the id is just the digits, which NewID2() to NewID4() must
        // repeat behind their own letters.
        const QString digits = id1.mid(1);
        QCOMPARE(TIDGen::NewID2(), QStringLiteral("R") + digits);
        QCOMPARE(TIDGen::NewID3(), QStringLiteral("E") + digits);
        QCOMPARE(TIDGen::NewID4(), QStringLiteral("W") + digits);
    }

    // All parts come from one clock reading: two readings could straddle a
    // second and glue the seconds of one moment to the milliseconds of another.
    void readsTheClockOncePerName()
    {
        int readings = 0;
        TIDGen::setClock([&readings] {
            ++readings;
            return QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
        });
        TIDGen::NewID5();
        QCOMPARE(readings, 1);
    }

    // The real generator: every value of 0..899 appears and none outside, so
    // the name's random part covers exactly 100..999.
    void realDrawsCoverTheRangeExactly()
    {
        // With 60000 draws each of the 900 values is expected about 67 times, so a value that
        // never appears points to the generator and not to chance.
        QSet<int> seen;
        for (int i = 0; i < 60000; ++i) {
            const int v = TIDGen::drawRandom();
            if (v < 0 || v > 899)
                QFAIL(qPrintable(QStringLiteral("draw out of range: %1").arg(v)));
            seen.insert(v);
        }
        QCOMPARE(seen.size(), 900);
    }

    void realNamesCarryARandomPartFrom100To999()
    {
        // Both start outside the possible range on the wrong side, so the first id replaces them.
        // In 20000 ids each end of the range is expected about 22 times.
        int low = 1000, high = 0;
        for (int i = 0; i < 20000; ++i) {
            const QString id = TIDGen::NewID5();
            QCOMPARE(id.size(), 26);
            bool ok = false;
            const int part = id.right(3).toInt(&ok);
            QVERIFY(ok);
            low = qMin(low, part);
            high = qMax(high, part);
        }
        QCOMPARE(low, 100);
        QCOMPARE(high, 999);
    }

    // Two runs of the program must not draw the same sequence.
    void seededDifferentlyInEachRun()
    {
        QStringList runs;
        for (int i = 0; i < 2; ++i) {
            QProcess p;
            // The helper inherits the whole environment plus the one variable, since it may need
            // settings such as library paths to start at all.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kPrintDraws), QStringLiteral("1"));
            p.setProcessEnvironment(env);
            // The test starts its own executable, because the seeding can only be compared between
            // separate processes.
            p.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY2(p.waitForFinished(30000), "the helper run did not end");
            QCOMPARE(p.exitCode(), 0);
            runs << QString::fromLatin1(p.readAllStandardOutput()).trimmed();
            // Sixteen numbers show that the helper really printed draws; two empty outputs or
            // error texts would not do.
            QCOMPARE(runs.last().split(QLatin1Char(' ')).size(), 16);
        }
        QVERIFY2(runs[0] != runs[1], "two runs drew the same random sequence");
    }
};

int main(int argc, char **argv)
{
    // This comes before any Qt Test code runs, so that standard output holds only the numbers the
    // parent process splits at spaces.
    if (qEnvironmentVariableIsSet(kPrintDraws)) {
        for (int i = 0; i < 16; ++i)
            std::printf(i ? " %d" : "%d", TIDGen::drawRandom());
        std::printf("\n");
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestIDGen t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_idgen.moc"
