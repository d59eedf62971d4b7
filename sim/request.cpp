// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/request.h"

namespace sim::wire {

namespace {

// RFC 9110 token characters: method names and header field names.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Empty text is no token. A request line that opens with a space splits into an empty method, and
// this check turns it into a 400.
bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// Whether the bytes received so far can still begin a request line: a
// method token, then printable text, up to the first line break. Lets binary
// garbage be refused at once rather than when the head limit is reached.
bool plausibleStart(QByteArrayView buffer) {
    // Works on the whole buffer from its start each time, so the verdict does not depend on how
    // the bytes were divided between calls. Header lines after the first line break are not looked
    // at here.
    bool inMethod = true;
    for (qsizetype i = 0; i < buffer.size(); ++i) {
        const char c = buffer[i];
        // A line break before any space means the line held a method and nothing else, as in "GET"
        // CR LF, which cannot become a valid request line.
        if (c == '\n')
            return !inMethod;
        // A CR passes in front of LF, or as the last byte received, since its LF may come with the
        // next bytes. Any other CR falls through and is refused below as a control character.
        if (c == '\r' && (i + 1 == buffer.size() || buffer[i + 1] == '\n'))
            continue;
        if (inMethod) {
            if (c == ' ')
                inMethod = false;
            else if (!isTokenChar(c))
                return false;
        } else if (c < 0x20 || c > 0x7e) {
            // Bytes from 0x80 up are refused whether char is signed or not: they are either
            // negative, so below 0x20, or above 0x7e.
            return false;
        }
    }
    return true;
}

QByteArrayView withoutCarriageReturn(QByteArrayView line) {
    return line.endsWith('\r') ? line.chopped(1) : line;
}

// The byte values of a Content-Length field: every comma-separated value must
// be the same string of digits. -1 when malformed, -2 when too large to hold.
qint64 contentLength(const QList<QByteArray>& values) {
    // Empty means that no value has been seen yet; a value that passes the checks below has at
    // least one digit.
    QByteArray agreed;
    for (const QByteArray& value : values) {
        for (const QByteArray& part : value.split(',')) {
            const QByteArray digits = part.trimmed();
            // Catches an empty header value as well as a stray comma: "5," splits into "5" and an
            // empty part.
            if (digits.isEmpty())
                return -1;
            for (char c : digits)
                if (c < '0' || c > '9')
                    return -1;
            // Compared as text, not as numbers: "5, 5" agrees, "5, 05" does not.
            if (!agreed.isEmpty() && agreed != digits)
                return -1;
            agreed = digits;
        }
    }
    // No Content-Length header at all means a request without a body.
    if (agreed.isEmpty())
        return 0;
    bool ok = false;
    // Fifteen digits always fit a qint64. Longer strings are not converted, so ok stays false and
    // the result is -2; leading zeros count towards the fifteen.
    const qint64 n = agreed.size() > 15 ? -2 : agreed.toLongLong(&ok);
    return ok ? n : -2;
}

QByteArray quotedPrintableDecoded(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '=') {
            out += c;
        } else if (text.mid(i + 1, 2) == "\r\n") {
            i += 2; // soft line break
        } else if (text.mid(i + 1, 1) == "\n") {
            i += 1;
        } else {
            bool ok = false;
            const int value = text.mid(i + 1, 2).toInt(&ok, 16);
            // Both digits must be present: "=3D" gives "=", while "=4" at the very end of the text
            // is kept as it stands.
            if (ok && i + 2 < text.size()) {
                out += static_cast<char>(value);
                i += 2;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// Takes one part without its delimiter lines and appends a field if the part is a named form-data
// part that is not a file. Other parts are dropped without failing the rest of the body.
void appendPart(QByteArrayView part, Fields& out) {
    QByteArrayView headerText;
    QByteArrayView content;
    // The blank line comes first, so the part has no headers. With no disposition it is dropped
    // further down.
    if (part.startsWith("\r\n")) {
        content = part.sliced(2);
    } else {
        const qsizetype end = part.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        headerText = part.first(end);
        content = part.sliced(end + 4);
    }
    QByteArray disposition;
    QByteArray encoding;
    for (const QByteArray& line : headerText.toByteArray().split('\n')) {
        const QByteArray text = withoutCarriageReturn(line).toByteArray();
        const qsizetype colon = text.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = text.left(colon).trimmed().toLower();
        if (name == "content-disposition")
            disposition = text.mid(colon + 1).trimmed();
        else if (name == "content-transfer-encoding")
            encoding = text.mid(colon + 1).trimmed().toLower();
    }
    QByteArray kind;
    const QByteArray name = headerParameter(disposition, "name", &kind);
    bool file = false;
    // The presence of the parameter counts, not its value: a browser sends filename="" for a file
    // input left empty, and that is still a file part.
    headerParameter(disposition, "filename", nullptr, &file);
    if (kind != "form-data" || name.isEmpty() || file)
        return;
    QByteArray value = content.toByteArray();
    if (encoding == "quoted-printable")
        value = quotedPrintableDecoded(value);
    else if (encoding == "base64")
        value = QByteArray::fromBase64(value);
    out.append({name, value});
}

// Splits at '&' and '=' before decoding, so "%26" and "%3D" stay part of the data. Fields keep
// their order and duplicates; a pair without '=' becomes a name with an empty value.
Fields urlEncodedFields(const QByteArray& body) {
    Fields out;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // '+' has to become a space before the percent decoding, or an encoded plus would be lost
        // too: "a+b%2Bc" gives "a b+c".
        out.append({QByteArray::fromPercentEncoding(name.replace('+', ' ')),
                    QByteArray::fromPercentEncoding(value.replace('+', ' '))});
    }
    return out;
}

} // namespace

// The first header of that name wins. The comparison is exact and parseHead stores names in lower
// case, so the name must be given in lower case. A missing header and an empty one both give an
// empty result.
QByteArray Head::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

// Failure is final: feed returns at once when the status is no longer Incomplete.
RequestReader::Status RequestReader::fail(int status) {
    status_ = Status::Failed;
    failure_ = status;
    buffer_.clear();
    return status_;
}

// Takes the bytes in pieces of any size. It collects until the head is whole, parses it once, then
// waits until the declared body has arrived. Bytes fed after completion or failure are ignored.
RequestReader::Status RequestReader::feed(const QByteArray& bytes) {
    if (status_ != Status::Incomplete)
        return status_;
    buffer_.append(bytes);
    if (!headDone_) {
        // Line breaks in front of the request line are tolerated.
        qsizetype skip = 0;
        while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n'))
            ++skip;
        if (skip > 0) {
            buffer_.remove(0, skip);
            scanned_ = 0;
        }
        if (!plausibleStart(buffer_))
            return fail(400);
        // The head ends with an empty line; bare LF line breaks are accepted.
        qsizetype end = -1;
        for (qsizetype i = scanned_; i < buffer_.size(); ++i) {
            if (buffer_[i] != '\n')
                continue;
            qsizetype next = i + 1;
            if (next < buffer_.size() && buffer_[next] == '\r')
                ++next;
            if (next < buffer_.size() && buffer_[next] == '\n') {
                end = next + 1;
                break;
            }
        }
        if (end < 0) {
            // The end of the head spans up to three bytes, LF CR LF. Going back two bytes finds an
            // LF again whose followers had not arrived: with 40 bytes ending in LF CR, the next
            // search starts at 38, on that LF.
            scanned_ = qMax<qsizetype>(0, buffer_.size() - 2);
            return buffer_.size() > kMaxHeadBytes ? fail(431) : status_;
        }
        // The check above covers heads still growing; this one covers a head that arrived complete
        // but too long.
        if (end > kMaxHeadBytes)
            return fail(431);
        // The view points into buffer_, which must stay unchanged during the call. What parseHead
        // stores in head_ are copies.
        const int refusal = parseHead(QByteArrayView(buffer_).first(end));
        if (refusal == 400)
            return fail(400);
        // A 411 or 413 is returned after the request line and headers were stored, so the head
        // counts as done before the request fails. After a 400 it does not.
        headDone_ = true;
        headBytes_ = end;
        if (refusal != 0)
            return fail(refusal);
    }
    // With a head of 120 bytes and a body of 10, the request is complete at 130. Anything beyond
    // that is discarded with the buffer.
    if (buffer_.size() - headBytes_ < bodyBytes_)
        return status_;
    body_ = buffer_.mid(headBytes_, bodyBytes_);
    buffer_.clear();
    status_ = Status::Complete;
    return status_;
}

// Returns 0 when the head is accepted, otherwise the HTTP status to refuse it with. Fills head_
// along the way and sets bodyBytes_ last, on success.
int RequestReader::parseHead(QByteArrayView text) {
    QList<QByteArrayView> lines;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype eol = text.indexOf('\n', start);
        if (eol < 0)
            eol = text.size();
        lines.append(withoutCarriageReturn(text.sliced(start, eol - start)));
        start = eol + 1;
    }
    // Drops the empty line that ends the head, which the header loop below would otherwise refuse.
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return 400;

    // Exactly one space between the parts: a doubled space yields a fourth, empty part and a 400.
    const QList<QByteArray> parts = lines.constFirst().toByteArray().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]))
        return 400;
    const QByteArray& version = parts[2];
    if (version.size() != 8 || !version.startsWith("HTTP/1.") || version[7] < '0' || version[7] > '9')
        return 400;
    QByteArray target = parts[1];
    if (target.startsWith('/') || target == "*") {
        // origin form
    } else if (target.toLower().startsWith("http://") || target.toLower().startsWith("https://")) {
        // absolute form, as sent to a proxy: keep the path and query
        const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
        const qsizetype question = target.indexOf('?', target.indexOf("//") + 2);
        if (slash < 0 || (question >= 0 && question < slash))
            target = "/" + (question >= 0 ? target.mid(question) : QByteArray());
        else
            target = target.mid(slash);
    } else {
        return 400;
    }
    const qsizetype hash = target.indexOf('#');
    if (hash >= 0)
        target.truncate(hash);
    // Path and query are stored still percent-encoded, the query without its '?'. queryValue
    // decodes after splitting.
    const qsizetype question = target.indexOf('?');
    head_.method = parts[0];
    head_.path = question < 0 ? target : target.left(question);
    head_.query = question < 0 ? QByteArray() : target.mid(question + 1);

    // Collects repeated Content-Length headers, since Head::header would show just the first and
    // hide a contradiction.
    QList<QByteArray> lengths;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        if (line.isEmpty() || line.startsWith(' ') || line.startsWith('\t'))
            return 400; // folded lines are obsolete
        const qsizetype colon = line.indexOf(':');
        // A space between name and colon is refused too, as it is no token character.
        if (colon <= 0 || !isToken(line.first(colon)))
            return 400;
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        head_.headers.append({name, value});
        if (name == "content-length")
            lengths.append(value);
    }
    if (!head_.header("transfer-encoding").isEmpty())
        return 411; // bodies are read by Content-Length only
    const qint64 length = contentLength(lengths);
    if (length == -1)
        return 400;
    // The limit applies to head and body together, so the size of the head is taken off first.
    if (length == -2 || length > kMaxRequestBytes - text.size())
        return 413;
    bodyBytes_ = static_cast<qsizetype>(length);
    return 0;
}

// Returns the first parameter with that name, unquoted; the name must be given in lower case. kind
// receives the lower-cased text in front of the first ';'. found tells a missing parameter from an
// empty one, as both return an empty value.
QByteArray headerParameter(const QByteArray& value, QByteArrayView name, QByteArray* kind, bool* found) {
    if (found)
        *found = false;
    // Split on ';' outside quoted strings.
    QList<QByteArray> items;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // An escaped character is copied with its backslash so that an escaped quote does not end
        // the string; the backslash is removed later. The parameter name="a\";b" thus stays one
        // item and yields a";b.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            items.append(current.trimmed());
            current.clear();
        } else {
            current += c;
        }
    }
    // Appended even when empty, so the list has a first item for any input.
    items.append(current.trimmed());
    if (kind)
        *kind = items.constFirst().toLower();
    for (qsizetype i = 1; i < items.size(); ++i) {
        const qsizetype eq = items[i].indexOf('=');
        if (eq <= 0 || items[i].left(eq).trimmed().toLower() != name)
            continue;
        if (found)
            *found = true;
        const QByteArray raw = items[i].mid(eq + 1).trimmed();
        // The size check keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (raw.size() < 2 || !raw.startsWith('"') || !raw.endsWith('"'))
            return raw;
        QByteArray unquoted;
        // Runs between the outer quotes. A backslash directly before the closing quote is kept as
        // text, since skipping it would step onto that quote.
        for (qsizetype k = 1; k + 1 < raw.size(); ++k) {
            if (raw[k] == '\\' && k + 2 < raw.size())
                ++k;
            unquoted += raw[k];
        }
        return unquoted;
    }
    return {};
}

Fields multipartFields(const QByteArray& body, const QByteArray& boundary) {
    Fields out;
    if (boundary.isEmpty())
        return out;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray nextDelimiter = "\r\n" + delimiter;
    qsizetype pos = 0;
    // The first delimiter may open the body without a line break in front. From here on, pos
    // stands on the first '-' of a delimiter whenever the loop starts.
    if (!body.startsWith(delimiter)) {
        pos = body.indexOf(nextDelimiter); // after a preamble
        if (pos < 0)
            return out;
        pos += 2;
    }
    const QByteArrayView view(body);
    while (true) {
        pos += delimiter.size();
        if (view.sliced(pos).startsWith("--"))
            break; // closing delimiter
        while (pos < view.size() && (view[pos] == ' ' || view[pos] == '\t'))
            ++pos;
        // Other text after the delimiter, such as a longer boundary that merely begins the same,
        // ends the parsing; fields found so far are kept.
        if (!view.sliced(pos).startsWith("\r\n"))
            break;
        pos += 2;
        const qsizetype end = body.indexOf(nextDelimiter, pos);
        if (end < 0)
            break; // a part without its closing delimiter is dropped
        appendPart(view.sliced(pos, end - pos), out);
        // The CR LF in front of a delimiter belongs to the delimiter, not to the part's content.
        pos = end + 2;
    }
    return out;
}

// Content types other than these two, or a missing one, give no fields, as does multipart data
// without a boundary.
Fields formFields(const QByteArray& contentType, const QByteArray& body) {
    QByteArray kind;
    const QByteArray boundary = headerParameter(contentType, "boundary", &kind);
    if (kind == "multipart/form-data")
        return multipartFields(body, boundary);
    if (kind == "application/x-www-form-urlencoded")
        return urlEncodedFields(body);
    return {};
}

// Cookie names are compared with their case and the first match wins. Splitting at the first '='
// keeps later ones in the value: "sid=ab==" gives "ab==". Nothing is percent-decoded.
QByteArray cookieValue(const QByteArray& header, QByteArrayView name) {
    for (const QByteArray& item : header.split(';')) {
        const qsizetype eq = item.indexOf('=');
        if (eq <= 0 || item.left(eq).trimmed() != name)
            continue;
        QByteArray value = item.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 turns 'A' to 'F' into lower case, so one range covers both: 'F' becomes 'f'
    // and gives 15.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return (c | 0x20) - 'a' + 10;
    return -1;
}
} // namespace

// Unlike the form decoding above, leaves '+' alone. "%41" gives 4 * 16 + 1 = 65, an 'A';
// incomplete or invalid sequences such as "%4" or "%zz" are copied unchanged.
QByteArray percentDecoded(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int hi = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hexDigit(text[i + 2]) : -1;
        if (text[i] == '%' && hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits before decoding, so an encoded '&' or '=' cannot break up a pair, and compares the
// decoded key. The first match wins; a missing name and one without a value both give an empty
// result.
QByteArray queryValue(const QByteArray& query, QByteArrayView name) {
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = percentDecoded(eq < 0 ? pair : pair.left(eq));
        if (key == name)
            return percentDecoded(eq < 0 ? QByteArray() : pair.mid(eq + 1));
    }
    return {};
}

} // namespace sim::wire
