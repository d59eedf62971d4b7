// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "engine/FonctionsChaine.h"

#include <QTest>

// Checks the marker functions that cut a byte string around a marker or count its occurrences.
// Each row supplies a marker, a text and the expected results, which the data-driven test fetches
// by column name and compares with four calls. A separate test runs multi-megabyte inputs where a
// slow search would show.
void TestMarkers::markers_data() {
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("afterLast");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("count");
    QTest::newRow("three parts") << QByteArray("x") << QByteArray("1x2x3") << QByteArray("2x3") << QByteArray("3") << QByteArray("1") << 2;
    // A standard find reports an empty string at position 0, so this case needs its own handling.
    QTest::newRow("empty marker never found") << QByteArray("") << QByteArray("abc") << QByteArray() << QByteArray() << QByteArray() << 0;
    QTest::newRow("absent marker") << QByteArray("z") << QByteArray("abc") << QByteArray() << QByteArray() << QByteArray() << 0;
    QTest::newRow("empty text") << QByteArray("a") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << 0;
    QTest::newRow("aa in aaaa, no overlap") << QByteArray("aa") << QByteArray("aaaa") << QByteArray("aa") << QByteArray() << QByteArray() << 2;
    // The scan resumes after each match: "aa" matches at 0, leaving one "a". A search from the end
    // would match at 1 and leave nothing.
    QTest::newRow("aa in aaa, last found is the first") << QByteArray("aa") << QByteArray("aaa") << QByteArray("a") << QByteArray("a") << QByteArray() << 1;
    QTest::newRow("text begins with the marker") << QByteArray("<b>") << QByteArray("<b>x") << QByteArray("x") << QByteArray("x") << QByteArray() << 1;
    // After is empty here just as for an absent marker; only before and count tell the two apart.
    QTest::newRow("marker at the very end") << QByteArray("end") << QByteArray("the end") << QByteArray() << QByteArray() << QByteArray("the ") << 1;
    QTest::newRow("case-sensitive") << QByteArray("Kiala") << QByteArray("kiala KIALA Kiala!") << QByteArray("!") << QByteArray("!") << QByteArray("kiala KIALA ") << 1;
    // The literal is split because a hex escape takes every hex digit that follows, and would
    // swallow the "e".
    QTest::newRow("CP1252 accents") << QByteArray("R\xe9" "essayez") << QByteArray("a R\xe9" "essayez b") << QByteArray(" b") << QByteArray(" b") << QByteArray("a ") << 1;
    // Explicit lengths keep the bytes past the first NUL, where a plain C string would end.
    QTest::newRow("NUL bytes are data") << QByteArray("\0x", 2) << QByteArray("a\0xb\0xc", 7) << QByteArray("b\0xc", 4) << QByteArray("c") << QByteArray("a") << 2;
    QTest::newRow("marker longer than text") << QByteArray("abcd") << QByteArray("abc") << QByteArray() << QByteArray() << QByteArray() << 0;
}

void TestMarkers::markers() {
    QFETCH(QByteArray, marker);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, afterLast);
    QFETCH(QByteArray, before);
    QFETCH(int, count);
    const std::string_view m(marker.constData(), static_cast<size_t>(marker.size()));
    const std::string_view t(text.constData(), static_cast<size_t>(text.size()));
    const auto bytes = [](const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); };
    QCOMPARE(bytes(AfterMarker(m, t)), after);
    QCOMPARE(bytes(AfterLastMarker(m, t)), afterLast);
    QCOMPARE(bytes(BeforeMarker(m, t)), before);
    QCOMPARE(CountMarker(m, t), size_t(count));
}

void TestMarkers::linearOnHostilePages() {
    // Pages built to make a naive search quadratic: a long run of near-misses,
    // and a page that is nothing but markers. A quadratic scan of 4 MiB would
    // run for minutes; a linear one is instant, so finishing is the check.
    const std::string nearMisses(4 << 20, 'a');
    // Comparing left to right, each start matches 4000 bytes before failing, about 16.8 billion
    // comparisons over the whole text.
    const std::string marker = std::string(4000, 'a') + "b";
    QCOMPARE(CountMarker(marker, nearMisses), size_t(0));
    QVERIFY(AfterLastMarker(marker, nearMisses).empty());
    std::string full;
    for (int i = 0; i < (1 << 20); ++i)
        full += "guid=";
    QCOMPARE(CountMarker("guid=", full), size_t(1 << 20));
    QVERIFY(AfterLastMarker("guid=", full).empty());
    // Getting only "abc" requires starting from the last "guid="; starting from the first would
    // include the other 1,048,575 copies.
    QCOMPARE(Between("guid=", "\">", full + "abc\">x"), std::string("abc"));
}
