/*
 * Builds blob names by joining a prefix, one clock reading and a random number. The public NewID
 * functions differ only in the prefix they pass to make(), which asks the replaceable clock and
 * random source first and falls back to the real ones when these are empty.
 */
#include "uIDGen.h"

#include <chrono>
#include <random>

namespace {

TIDGen::Clock &clockFn()
{
    // Built on first call, so a setter or a name request during another unit's static
    // initialisation finds it constructed.
    static TIDGen::Clock fn;
    return fn;
}

TIDGen::RandomSource &randomFn()
{
    static TIDGen::RandomSource fn;
    return fn;
}

// Seeded once per process from the clock, so every run draws its own sequence.
std::mt19937 &engine()
{
    static std::mt19937 e = [] {
        const auto now = std::chrono::system_clock::now().time_since_epoch().count();
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        // seed_seq works on 32-bit words, so each count goes in as a low and a high half.
        std::seed_seq seq{static_cast<unsigned>(now), static_cast<unsigned>(now >> 32),
                          static_cast<unsigned>(tick), static_cast<unsigned>(tick >> 32)};
        return std::mt19937(seq);
    }();
    return e;
}

// Seed at load time, as the unit's initialisation does, not at the first name.
[[maybe_unused]] const bool seededAtStart = (engine(), true);

void appendPadded(QString &out, int value, int width)
{
    out += QString::number(value).rightJustified(width, QLatin1Char('0'));
}

} // namespace

void TIDGen::setClock(Clock clock) { clockFn() = std::move(clock); }

void TIDGen::setRandomSource(RandomSource source) { randomFn() = std::move(source); }

int TIDGen::drawRandom()
{
    static std::uniform_int_distribution<int> dist(0, 899);
    return dist(engine());
}

QString TIDGen::make(const char *prefix)
{
    // One reading of the clock for every part of the name.
    const QDateTime now = clockFn() ? clockFn()() : QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    const int random = (randomFn() ? randomFn()() : drawRandom()) + 100;

    QString s = QString::fromLatin1(prefix);
    // Twenty characters follow the prefix: 17 of date and time, 3 random. A draw of 23 at
    // 2024-03-05 07:08:09.045 gives 20240305070809045123.
    s.reserve(s.size() + 20);
    s += QString::number(d.year());
    appendPadded(s, d.month(), 2);
    appendPadded(s, d.day(), 2);
    appendPadded(s, t.hour(), 2);
    appendPadded(s, t.minute(), 2);
    appendPadded(s, t.second(), 2);
    appendPadded(s, t.msec(), 3);
    s += QString::number(random);
    return s;
}

QString TIDGen::NewID() { return make("A"); }
QString TIDGen::NewID2() { return make("R"); }
QString TIDGen::NewID3() { return make("E"); }
QString TIDGen::NewID4() { return make("W"); }
QString TIDGen::NewID5() { return make("AZURE_"); }
