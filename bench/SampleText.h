/*
 * Supplies shared word and extension lists and joins randomly drawn words into a text. The caller
 * owns the generator, so a fixed seed gives the same texts again.
 */
#pragma once

// Polish sample words and file extensions the benchmarks fill their rows with.
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace nimbrak::bench {

inline const QStringList kWords = {
    "umowa",    "faktura",  "zamówienie", "serwis",   "przegląd", "kwartał", "sprawozdanie", "Łódź",
    "Kraków",   "Gdańsk",   "żółty",      "część",    "dostawa",  "klient",  "projekt",      "wycena",
    "protokół", "odbioru",  "gwarancja",  "naprawa",  "ścieżka",  "zdjęcie", "skan",         "aneks",
    "rachunek", "księgowa", "termin",     "płatność", "magazyn",  "oferta",  "źródło",       "wniosek"};
inline const QStringList kExtensions = {"pdf", "docx", "xlsx", "jpg", "png", "txt", "zip"};

// Words may repeat, and a count of 0 gives an empty string. bounded() excludes its limit, so the
// 32 words are reached by indexes 0 to 31.
inline QString words(QRandomGenerator &gen, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << kWords.at(gen.bounded(int(kWords.size())));
    return out.join(QLatin1Char(' '));
}

} // namespace nimbrak::bench
