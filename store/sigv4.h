#pragma once
// AWS Signature Version 4 for S3 requests, as a pure function of its inputs:
// no clock, no network, no state. The client signs every request it sends
// with it, and the tests check it against published worked examples.

#include <QByteArray>
#include <QList>
#include <QPair>

namespace store {

// The secret signs and is never shown: no function here puts it into a text.
struct SigningSecret {
    QByteArray accessKeyId;
    QByteArray secretAccessKey;
};

using Header = QPair<QByteArray, QByteArray>;

struct RequestToSign {
    QByteArray method;         // "PUT", "HEAD", "GET"
    QByteArray canonicalUri;   // the path as sent, each segment already percent-encoded
    QByteArray canonicalQuery; // "name=value&..." sorted and encoded as sent; empty for none
    // Every header to sign, names in any case, values as sent. Must hold
    // host, x-amz-date and x-amz-content-sha256.
    QList<Header> headers;
    QByteArray payloadSha256Hex; // lower-case hex of the body's SHA-256 (of nothing for no body)
};

struct Signature {
    QByteArray canonicalRequest;
    QByteArray stringToSign;
    QByteArray signatureHex;
    QByteArray signedHeaders; // "host;x-amz-date;..."
    QByteArray authorization; // the whole Authorization header value
};

// amzDate: "YYYYMMDDTHHMMSSZ", the same text as the x-amz-date header.
Signature signV4(const RequestToSign &request, const SigningSecret &secret, const QByteArray &region,
                 const QByteArray &service, const QByteArray &amzDate);

// S3's percent-encoding: everything but A-Z a-z 0-9 - _ . ~ as %XY (upper-case
// hex) of its UTF-8 bytes; '/' kept when keepSlash (an object key in a path).
QByteArray uriEncode(const QByteArray &utf8, bool keepSlash);

// "YYYYMMDDTHHMMSSZ" of a moment in Unix seconds; empty outside the years 1..9999.
QByteArray amzDate(qint64 unixSeconds);

QByteArray sha256Hex(const QByteArray &bytes);

} // namespace store
