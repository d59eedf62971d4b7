// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include <QTest>
#include <sndfile.h>
#include <vector>

namespace {

// Checks the Ogg Vorbis sounds under JINGLES_DIR, one for each key in this table. readJingle
// decodes a whole file into float samples; jingle tests format, length, peak and file size in one
// row per key, and jinglesDiffer compares the decoded samples of each pair of keys.
const char* const kKeys[] = {"wait", "noweb", "badpass", "nolien", "oklien", "nochange", "change", "okcolis", "undon"};

struct Jingle {
    SF_INFO info{};
    std::vector<float> samples;
};

Jingle readJingle(const char* key) {
    const QByteArray path = QByteArray(JINGLES_DIR) + '/' + key + ".ogg";
    Jingle j;
    SNDFILE* file = sf_open(path.constData(), SFM_READ, &j.info);
    // The untouched Jingle has format 0 and no samples, so the format comparison in jingle fails
    // for a file that cannot be opened.
    if (!file)
        return j;
    // One frame holds a sample per channel: 22050 stereo frames need 44100 floats. sf_readf_float
    // counts in frames, not floats.
    j.samples.resize(static_cast<std::size_t>(j.info.frames * j.info.channels));
    sf_readf_float(file, j.samples.data(), j.info.frames);
    sf_close(file);
    return j;
}

} // namespace

void TestJingles::jingle_data() {
    QTest::addColumn<QByteArray>("key");
    for (const char* key : kKeys)
        QTest::newRow(key) << QByteArray(key);
}

void TestJingles::jingle() {
    QFETCH(QByteArray, key);
    const Jingle j = readJingle(key.constData());
    QCOMPARE(j.info.format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    QVERIFY(j.info.samplerate > 0);
    const double seconds = double(j.info.frames) / j.info.samplerate;
    QVERIFY2(seconds >= 0.3 && seconds <= 1.2, QByteArray::number(seconds).constData());
    float peak = 0;
    for (const float s : j.samples)
        peak = std::max(peak, std::abs(s));
    QVERIFY2(peak > 0.1f && peak < 1.0f, QByteArray::number(peak).constData()); // audible, never clipped
    QVERIFY(QFileInfo(QString::fromUtf8(JINGLES_DIR "/" + key + ".ogg")).size() < 16 * 1024);
}

void TestJingles::jinglesDiffer() {
    std::vector<Jingle> jingles;
    for (const char* key : kKeys)
        jingles.push_back(readJingle(key));
    // Starting b at a + 1 meets each pair once and never compares a sound with itself.
    for (std::size_t a = 0; a < jingles.size(); ++a)
        for (std::size_t b = a + 1; b < jingles.size(); ++b)
            QVERIFY2(jingles[a].samples != jingles[b].samples,
                     QByteArray(kKeys[a]).append(" = ").append(kKeys[b]).constData());
}
