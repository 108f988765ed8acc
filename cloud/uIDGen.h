#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// Blob names of the program's making: a prefix, the local time to the
// millisecond and a random part of three digits.
class TIDGen {
public:
    TIDGen() = delete;

    static QString NewID();   // "A..."
    static QString NewID2();  // "R..."
    static QString NewID3();  // "E..."
    static QString NewID4();  // "W..."
    static QString NewID5();  // "AZURE_..."

    // Test seams. The clock returns the local date and time; the random source
    // returns an integer from 0 to 899 (the name carries it plus 100). An empty
    // function restores the real one.
    using Clock = std::function<QDateTime()>;
    using RandomSource = std::function<int()>;
    static void setClock(Clock clock);
    static void setRandomSource(RandomSource source);

    // The process-wide generator's draw, 0..899.
    static int drawRandom();

private:
    static QString make(const char *prefix);
};
