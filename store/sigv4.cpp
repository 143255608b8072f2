/*
 * Turns one request into the text that SigV4 signs, derives a key for one day, region and service,
 * and returns the signature with its intermediate texts. The helpers feed that path: uriEncode and
 * amzDate make text that must be identical in the request and in what is signed, and sha256Hex
 * digests the canonical request. Nothing is kept between calls, so the same inputs give the same
 * signature.
 */
#include "store/sigv4.h"

#include "protocol/utc_text.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <cstdio>

namespace store {

namespace {

// Qt takes the message first and the key second; this takes the key first, so that the nested
// calls in signV4 read from the inside out.
QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Header values are trimmed and runs of spaces inside become one.
QByteArray canonicalValue(const QByteArray &value)
{
    return value.simplified();
}

} // namespace

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray uriEncode(const QByteArray &utf8, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    // Three output bytes for one input byte is the worst case, so the loop never reallocates. A
    // space (0x20) becomes "%20".
    out.reserve(utf8.size() * 3);
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
                                || u == '-' || u == '_' || u == '.' || u == '~';
        if (unreserved || (keepSlash && u == '/')) {
            out.append(c);
        } else {
            out.append('%');
            out.append(hex[u >> 4]);
            out.append(hex[u & 0xF]);
        }
    }
    return out;
}

QByteArray amzDate(qint64 unixSeconds)
{
    const auto f = utc::fields(unixSeconds);
    if (!f)
        return {};
    // Sixteen characters and the terminating null, which the returned array leaves out.
    char text[17];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", f->year, f->month, f->day, f->hour,
                  f->minute, f->second);
    return QByteArray(text, 16);
}

Signature signV4(const RequestToSign &request, const SigningSecret &secret, const QByteArray &region,
                 const QByteArray &service, const QByteArray &amzDate)
{
    QList<Header> headers;
    for (const auto &h : request.headers)
        headers.append(Header{h.first.toLower().trimmed(), canonicalValue(h.second)});
    // Sorted after lower-casing, since the order must be that of the signed names. Stable, so that
    // the values of a repeated header are joined in the order they were given.
    std::stable_sort(headers.begin(), headers.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    QByteArray canonicalHeaders;
    QByteArray signedHeaders;
    for (int i = 0; i < headers.size(); ++i) {
        // A header named twice is one line, its values joined by commas.
        if (i > 0 && headers[i].first == headers[i - 1].first) {
            // Takes off the newline of the line before, so "a:1\n" followed by a second a with
            // value 2 becomes "a:1,2\n". The name is already in signedHeaders and is not added
            // again.
            canonicalHeaders.chop(1);
            canonicalHeaders += ',' + headers[i].second + '\n';
            continue;
        }
        canonicalHeaders += headers[i].first + ':' + headers[i].second + '\n';
        if (!signedHeaders.isEmpty())
            signedHeaders += ';';
        signedHeaders += headers[i].first;
    }

    Signature s;
    s.signedHeaders = signedHeaders;
    s.canonicalRequest = request.method + '\n' + request.canonicalUri + '\n' + request.canonicalQuery + '\n'
                         + canonicalHeaders + '\n' + signedHeaders + '\n' + request.payloadSha256Hex;

    // The scope and the key use the same day, cut from the timestamp: "20240501T134502Z" gives
    // "20240501".
    const QByteArray day = amzDate.left(8);
    const QByteArray scope = day + '/' + region + '/' + service + "/aws4_request";
    s.stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + '\n' + scope + '\n' + sha256Hex(s.canonicalRequest);

    const QByteArray key = hmac(hmac(hmac(hmac("AWS4" + secret.secretAccessKey, day), region), service),
                                "aws4_request");
    s.signatureHex = hmac(key, s.stringToSign).toHex();
    s.authorization = "AWS4-HMAC-SHA256 Credential=" + secret.accessKeyId + '/' + scope
                      + ",SignedHeaders=" + signedHeaders + ",Signature=" + s.signatureHex;
    return s;
}

} // namespace store
