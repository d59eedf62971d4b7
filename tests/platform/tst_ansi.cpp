// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "platform/ansi.h"

#include <QTest>

// Checks the ansi conversions between single bytes and UTF-16 text in both directions. All 256
// byte values must become one QChar each and come back unchanged, so no two bytes may share a
// character. fromUnicode() reports failure by an empty optional, encode() by throwing
// EncodingError.
void TestAnsi::everyByteRoundTrips() {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const QString text = ansi::toUnicode(all);
    QCOMPARE(text.size(), 256);
    const auto back = ansi::fromUnicode(text);
    QVERIFY(back.has_value());
    QVERIFY(*back == all);
}

void TestAnsi::knownCharacters_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("codePoint");
    QTest::newRow("euro sign 0x80") << 0x80 << 0x20AC;
    // An undefined byte keeps its own value as code point, which keeps it distinct on the way
    // back.
    QTest::newRow("undefined 0x81 stays C1") << 0x81 << 0x81;
    QTest::newRow("ellipsis 0x85") << 0x85 << 0x2026;
    QTest::newRow("undefined 0x9D stays C1") << 0x9D << 0x9D;
    QTest::newRow("Y diaeresis 0x9F") << 0x9F << 0x178;
    QTest::newRow("nbsp 0xA0") << 0xA0 << 0xA0;
    QTest::newRow("e acute 0xE9") << 0xE9 << 0xE9;
    QTest::newRow("copyright 0xA9") << 0xA9 << 0xA9;
}

void TestAnsi::knownCharacters() {
    QFETCH(int, byte);
    QFETCH(int, codePoint);
    const std::string one(1, static_cast<char>(byte));
    QCOMPARE(ansi::toUnicode(one).at(0).unicode(), codePoint);
    QVERIFY(ansi::encode(QString(QChar(codePoint))) == one);
}

void TestAnsi::unencodableCharacterIsRefused() {
    const QString text = QStringLiteral("abc→d");
    // The index counts from zero: a, b and c take 0 to 2.
    QCOMPARE(ansi::firstUnencodable(text), 3);
    QVERIFY(!ansi::fromUnicode(text).has_value());
    try {
        ansi::encode(QStringLiteral("x😀"));
        // Reached only when encode() returns instead of throwing.
        QFAIL("no error");
    } catch (const ansi::EncodingError& e) {
        QVERIFY(e.message().contains(QStringLiteral("😀")));
    }
}
