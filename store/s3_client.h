#pragma once
// A small S3 client on libcurl: HEAD, PUT and GET of one object, every request
// signed with our own SigV4 (store/sigv4.h), and the upload that proves its
// bytes arrived and never overwrites other bytes.
//
// An S3Client belongs to one thread at a time (it keeps one connection open
// between requests); make one per worker. Every call blocks until the store
// answered or the connection failed.

#include "store/credentials.h"
#include "store/store_target.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace store {

// What went wrong, sorted so that a caller can react to the kind (a banner
// for credentials or bucket, a later retry for unreachable) and show `line`.
enum class ErrorKind {
    None,
    CredentialsRefused, // the store refuses the key or the signature (HTTP 403)
    BucketMissing,      // no such bucket at this endpoint
    Unreachable,        // no connection, or it broke or stalled: worth a retry later
    Other,              // any other refusal: wrong region, bad digest, clock skew, TLS, a local file
};

struct StoreError {
    ErrorKind kind = ErrorKind::None;
    int httpStatus = 0; // 0 when no answer came
    QString code;       // S3's error code ("BadDigest", "NoSuchBucket"), or empty
    QString line;       // one line for a person; never holds the secret
    explicit operator bool() const { return kind != ErrorKind::None; }
};

// Size and both digests of a file, from one read of it.
struct FileDigest {
    qint64 size = -1;
    QByteArray md5;    // 16 raw bytes
    QByteArray sha256; // 32 raw bytes
    QString error;     // why it could not be read; empty when read
    QByteArray md5Hex() const { return md5.toHex(); }
    QByteArray sha256Hex() const { return sha256.toHex(); }
};
FileDigest digestFile(const QString &path);
// The size and MD5 from one read, the SHA-256 as known (a checksum file's):
// MD5 costs a fraction of SHA-256, and a SHA-256 that is not the bytes'
// makes the store refuse the upload, so nothing wrong is stored.
FileDigest digestFileWithSha256(const QString &path, const QByteArray &sha256);

struct ObjectHead {
    StoreError error; // the HEAD itself failed
    bool exists = false;
    qint64 length = -1;
    QByteArray etag;      // without its quotes, lower-case
    QByteArray sha256Hex; // the x-amz-meta-sha256 it was stored with; empty when none
};

struct Confirmation {
    StoreError error;       // the store could not be asked
    bool confirmed = false; // length, ETag (= MD5) and stored SHA-256 all match the file
    QString mismatch;       // what differs, when the store answered but does not match
};

struct UploadResult {
    enum class Outcome {
        Uploaded,     // sent now and confirmed
        AlreadyThere, // the key already held exactly these bytes (confirmed): nothing sent
        Conflict,     // the key holds other bytes: left alone; these went to conflictKey()
        Failed,       // see error
    };
    Outcome outcome = Outcome::Failed;
    QString key;            // where these bytes are now (the conflict key for Conflict)
    bool confirmed = false; // the store proved it holds these bytes under `key`
    StoreError error;       // for Failed
    qint64 bytesSent = 0;   // payload bytes of the PUT that succeeded; 0 when none was needed
    QString line() const;   // one line for a person on what happened
};

struct ClientOptions {
    int connectTimeoutMs = 10000;
    // A transfer that moves no byte for this long ends as unreachable.
    int stallSeconds = 60;
    // Called while a body goes out: payload bytes sent so far and in all.
    // Returning false stops the transfer (it fails as Other, "stopped").
    std::function<bool(qint64 sent, qint64 total)> progress;
    // Called before each request goes out ("HEAD", "PUT", "GET"; the key,
    // empty for the bucket): for a log of what was sent.
    std::function<void(const QByteArray &method, const QString &key)> onRequest;
    // Files of trusted certificate authorities for HTTPS, when not the system's.
    QString caFile;
};

class S3Client {
public:
    S3Client(StoreTarget target, Credentials credentials, ClientOptions options = {});
    ~S3Client();
    S3Client(const S3Client &) = delete;
    S3Client &operator=(const S3Client &) = delete;

    const StoreTarget &target() const;

    // HEAD of the bucket: answers whether the endpoint, the keys and the bucket work.
    StoreError checkBucket();

    ObjectHead head(const QString &key);

    // One PUT of the file's bytes under key, signed with digest.sha256 as the
    // payload hash, with Content-MD5 and x-amz-meta-sha256; the store refuses
    // (400) bytes that do not match either. onlyIfAbsent sends If-None-Match:
    // *, so that an engine that knows it refuses (412, code
    // "PreconditionFailed") to replace an object written meanwhile. The
    // caller's digest is sent as is: a wrong one must be refused.
    StoreError put(const QString &key, const QString &filePath, const FileDigest &digest,
                   bool onlyIfAbsent = true);

    StoreError get(const QString &key, QByteArray *bytes);

    // HEAD, then: length == size, ETag == MD5 (a single-part upload's ETag),
    // stored SHA-256 == digest's.
    Confirmation confirm(const QString &key, const FileDigest &digest);

    // The whole upload of one file: HEAD first; absent, PUT and confirm;
    // the same SHA-256 already there (and confirmed), nothing is sent; other
    // bytes (or an object without our SHA-256), the key is left alone and
    // the file goes to conflictKey() by the same rules.
    UploadResult upload(const QString &key, const QString &filePath);
    // The same with the file's digests already made (reading a large file
    // for them costs more than sending it on a fast network). A digest that
    // is not the file's bytes is refused by the store: nothing is stored.
    UploadResult upload(const QString &key, const QString &filePath, const FileDigest &digest);

    // KEY.conflict-<first 16 hex digits of the SHA-256>: distinct for distinct
    // bytes, the same for the same bytes, so that a retry finds them there.
    static QString conflictKey(const QString &key, const FileDigest &digest);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace store
