// SPDX-License-Identifier: GPL-2.0-or-later
// Writers of metafile records for the metafile tests: an EMF or a placeable
// WMF built record by record, following the published layouts, so that a
// test can make the few records it is about.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace records {

// Little-endian fields appended one after the other.
class Bytes {
  public:
    Bytes& u8(int v) {
        data.append(char(v));
        return *this;
    }
    Bytes& u16(int v) { return put<quint16>(quint16(v)); }
    Bytes& i16(int v) { return put<qint16>(qint16(v)); }
    Bytes& u32(quint32 v) { return put<quint32>(v); }
    Bytes& i32(qint32 v) { return put<qint32>(v); }
    Bytes& f32(float v) {
        quint32 bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Bytes& rgb(int r, int g, int b) { return u32(quint32(r | (g << 8) | (b << 16))); }
    Bytes& raw(const QByteArray& bytes) {
        data.append(bytes);
        return *this;
    }
    Bytes& pad4() {
        while (data.size() % 4)
            data.append('\0');
        return *this;
    }
    QByteArray data;

  private:
    template <typename T> Bytes& put(T v) {
        char b[sizeof(T)];
        qToLittleEndian<T>(v, b);
        data.append(b, sizeof(T));
        return *this;
    }
};

// An EMF whose reference device has 96 pixels per inch and whose frame
// covers `size` of those pixels.
class Emf {
  public:
    explicit Emf(QSize size) : size_(size) {}
    // One record of `type` with `body` after its type and size.
    Emf& record(quint32 type, const Bytes& body) {
        Bytes r;
        r.u32(type).u32(quint32(8 + (body.data.size() + 3) / 4 * 4)).raw(body.data);
        r.pad4();
        records_.append(r.data);
        ++count_;
        return *this;
    }
    QByteArray bytes() const {
        Bytes eof;
        eof.u32(14).u32(20).u32(0).u32(0x10).u32(20);
        Bytes h;
        const int right = int(size_.width() * 2540.0 / 96 + 0.5) - 1;
        const int bottom = int(size_.height() * 2540.0 / 96 + 0.5) - 1;
        h.u32(1).u32(88);
        h.i32(0).i32(0).i32(size_.width() - 1).i32(size_.height() - 1); // bounds
        h.i32(0).i32(0).i32(right).i32(bottom);                         // frame
        h.u32(0x464D4520).u32(0x10000);
        h.u32(quint32(88 + records_.size() + 20)).u32(quint32(count_ + 2));
        h.u16(16).u16(0).u32(0).u32(0).u32(0);
        h.i32(960).i32(540).i32(254).i32(143); // a 96 dpi screen of 960 x 540 pixels
        return h.data + records_ + eof.data;
    }

  private:
    QSize size_;
    QByteArray records_;
    int count_ = 0;
};

// A placeable WMF of `size` pixels whose logical unit is one pixel.
class Wmf {
  public:
    explicit Wmf(QSize size) : size_(size) {}
    // The size of the object table that the header gives.
    Wmf& objects(int count) {
        objects_ = count;
        return *this;
    }
    // One record of `function` with the 16-bit words and bytes of `body`.
    Wmf& record(int function, const Bytes& body) {
        Bytes r;
        const qsizetype bodyBytes = (body.data.size() + 1) / 2 * 2;
        r.u32(quint32(3 + bodyBytes / 2)).u16(function).raw(body.data);
        if (r.data.size() % 2)
            r.u8(0);
        maxWords_ = std::max<qsizetype>(maxWords_, r.data.size() / 2);
        records_.append(r.data);
        return *this;
    }
    QByteArray bytes() const {
        Bytes p;
        p.u32(0x9AC6CDD7).u16(0).i16(0).i16(0).i16(size_.width()).i16(size_.height()).u16(96).u32(0);
        quint16 sum = 0;
        for (int i = 0; i < 10; ++i)
            sum ^= qFromLittleEndian<quint16>(p.data.constData() + 2 * i);
        p.u16(sum);
        const QByteArray eof = Bytes().u32(3).u16(0).data;
        Bytes h;
        h.u16(1).u16(9).u16(0x300).u32(quint32((18 + records_.size() + eof.size()) / 2)).u16(objects_);
        h.u32(quint32(std::max<qsizetype>(maxWords_, 3))).u16(0);
        return p.data + h.data + records_ + eof;
    }

  private:
    QSize size_;
    QByteArray records_;
    qsizetype maxWords_ = 3;
    int objects_ = 64;
};

} // namespace records
