/*
 * Talks to an S3 store through libcurl: it checks a bucket, looks up, reads and puts objects, and
 * uploads files without replacing other bytes stored under the same key. Requests run through
 * Impl::perform, which signs and sends them and returns a Response; classify turns an unsuccessful
 * one into a StoreError. An upload digests the file, asks with HEAD, puts only if the key is
 * absent, then asks again to confirm. If the key holds other bytes, the same steps run under a
 * conflict key. A client's requests share one curl handle, error buffer and stop flag, so one must
 * end before the next begins.
 */
#include "store/s3_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <curl/curl.h>

#include <mutex>

namespace store {

namespace {

// Sent as the payload hash of requests without a body, since the signature needs a payload hash
// for HEAD and GET too.
const QByteArray EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr int MAX_ERROR_BODY = 64 * 1024;

// What one request left behind. status stays 0 unless curl is CURLE_OK, so curl has to be looked
// at first.
struct Response {
    CURLcode curl = CURLE_OK;
    QString curlText;
    long status = 0;
    QMap<QByteArray, QByteArray> headers; // names lower-case
    QByteArray body;
    bool fileShort = false; // the file ended before its size
    bool stopped = false;   // the progress callback said stop
    qint64 sent = 0;
};

// The state of onRead during one PUT. response lets the callback record why it gave up, which
// curl's result code alone would not tell.
struct Body {
    QFile *file = nullptr;
    qint64 size = 0;
    qint64 sent = 0;
    Response *response = nullptr;
};

// Takes the first element of that name by pattern, without a parser: "Code" in
// "<Code>NoSuchBucket</Code>" gives NoSuchBucket. A tag with attributes is not matched and
// entities stay undecoded; no match gives an empty string.
QString xmlField(const QByteArray &body, const char *name)
{
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(QLatin1String(name)));
    const auto m = re.match(QString::fromUtf8(body));
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

// Tells network trouble from the rest. A refused certificate, for one, falls to the default: the
// store was reached, and trying later would not help.
bool isUnreachable(CURLcode c)
{
    switch (c) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return true;
    default:
        return false;
    }
}

} // namespace

struct S3Client::Impl {
    StoreTarget target;
    Credentials credentials;
    ClientOptions options;
    CURL *curl = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The one path used both in the URL and in the signature; if the two differed, the store would
    // compute another signature and refuse. With no base path, bucket b and key x give "/b/x" in
    // path style and "/x" otherwise. An empty key gives "/b/" or "/", which addresses the bucket
    // itself.
    QByteArray canonicalPath(const QString &key) const
    {
        QByteArray path = target.basePath.toUtf8();
        if (target.pathStyle)
            path += '/' + uriEncode(target.bucket.toUtf8(), false);
        path += '/';
        if (!key.isEmpty())
            path += uriEncode(key.toUtf8(), true);
        return path;
    }

    // curl calls this once per complete header line, and takes a return value other than the size
    // it passed as a failure. A header that comes twice keeps its last value.
    static size_t onHeader(char *data, size_t size, size_t count, void *user)
    {
        auto *r = static_cast<Response *>(user);
        const QByteArray line = QByteArray(data, int(size * count)).trimmed();
        if (line.startsWith("HTTP/")) {
            r->headers.clear(); // a "100 Continue" before the real answer
        } else {
            // The blank line that ends the headers has no colon and is skipped here.
            const int colon = line.indexOf(':');
            if (colon > 0)
                r->headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        return size * count;
    }

    static size_t onWrite(char *data, size_t size, size_t count, void *user)
    {
        auto *r = static_cast<Response *>(user);
        r->body.append(data, int(size * count));
        return size * count;
    }

    static size_t onRead(char *buffer, size_t size, size_t count, void *user)
    {
        auto *b = static_cast<Body *>(user);
        // Never more than the announced size is sent, so a file that grew since it was digested is
        // cut there. With size 10 and 8 sent, a large buffer gets 2 bytes; the next call finds 0
        // left and ends the body.
        const qint64 want = qMin<qint64>(qint64(size * count), b->size - b->sent);
        if (want <= 0)
            return 0;
        const qint64 got = b->file->read(buffer, want);
        // The file ended or failed before its announced size. Returning 0 would look like a normal
        // end of the body, so the transfer is aborted and the reason noted.
        if (got <= 0) {
            b->response->fileShort = true;
            return CURL_READFUNC_ABORT;
        }
        b->sent += got;
        return size_t(got);
    }

    static int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
    {
        auto *self = static_cast<Impl *>(user);
        // A false from the caller's progress function stops the transfer. curl reports this with
        // the same code as an abort from onRead, so stopFlag is what tells them apart.
        if (self->options.progress && !self->options.progress(qint64(ulnow), qint64(ultotal))) {
            self->stopFlag = true;
            return 1;
        }
        return 0;
    }
    bool stopFlag = false;

    // One signed request. body: a file to PUT (null for none).
    Response perform(const QByteArray &method, const QString &key, const QList<Header> &extra,
                     QFile *bodyFile, qint64 bodySize, const QByteArray &payloadSha256Hex)
    {
        Response r;
        // The reset clears the options of the request before, such as HEAD's NOBODY, but keeps
        // open connections for reuse. Everything a request needs must therefore be set again
        // below.
        curl_easy_reset(curl);
        errorBuffer[0] = '\0';
        stopFlag = false;

        const QByteArray path = canonicalPath(key);
        // The connection goes to connectHost while the signed Host header below names target.host;
        // the two may differ.
        const QByteArray url = target.scheme.toLatin1() + "://" + target.connectHost.toLatin1() + ':'
                               + QByteArray::number(target.port) + path;
        // Taken once: the x-amz-date header and the signature must carry the same time.
        const QByteArray date = amzDate(QDateTime::currentSecsSinceEpoch());

        RequestToSign req;
        req.method = method;
        req.canonicalUri = path;
        req.payloadSha256Hex = payloadSha256Hex;
        // The headers sent are taken from this same list, so a new one belongs here, before
        // signV4, or it would go out without being given to the signature.
        req.headers = extra;
        req.headers.append(Header{"host", target.host.toLatin1()});
        req.headers.append(Header{"x-amz-date", date});
        req.headers.append(Header{"x-amz-content-sha256", payloadSha256Hex});
        if (!credentials.sessionToken.isEmpty())
            req.headers.append(Header{"x-amz-security-token", credentials.sessionToken});
        const Signature sig = signV4(req, credentials.keys, target.region.toUtf8(), "s3", date);

        curl_slist *list = nullptr;
        for (const auto &h : req.headers)
            list = curl_slist_append(list, (h.first + ": " + h.second).constData());
        list = curl_slist_append(list, ("Authorization: " + sig.authorization).constData());
        // curl's own Accept adds nothing for S3.
        list = curl_slist_append(list, "Accept:");

        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L); // keys with "./" stay as signed
        // Keeps curl from using signals for its timeouts, which would disturb a program with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
        // There is no limit on the total time. A transfer ends only after staying below 1 byte per
        // second for stallSeconds, so a large file on a slow line can finish; a stall is reported
        // as a timeout and becomes Unreachable.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(options.stallSeconds));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 demands that the certificate names the host; PEER alone checks just the
        // chain.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        const QByteArray caFile = QFile::encodeName(options.caFile);
        if (!options.caFile.isEmpty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);

        // curl holds plain pointers to body and r, so both must live until curl_easy_perform
        // returns.
        Body body{bodyFile, bodySize, 0, &r};
        if (method == "HEAD") {
            // NOBODY rather than a custom "HEAD": otherwise curl would wait for the body that
            // Content-Length announces.
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else if (method == "PUT") {
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bodySize));
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Impl::onRead);
            curl_easy_setopt(curl, CURLOPT_READDATA, &body);
            if (options.progress) {
                // curl leaves the progress callback uncalled unless NOPROGRESS is turned off.
                curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
                curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
                curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
            }
        } else if (method != "GET") {
            // GET needs no option, being curl's default after the reset.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
        }

        if (options.onRequest)
            options.onRequest(method, key);
        r.curl = curl_easy_perform(curl);
        // curl does not copy the header list, so it can be freed only now.
        curl_slist_free_all(list);
        r.stopped = stopFlag;
        r.sent = body.sent;
        // The buffer holds the more exact text but may be left empty; then curl's general text for
        // the code is used.
        r.curlText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(r.curl)).trimmed();
        if (r.curl == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        return r;
    }

    // The error of an answer that is not a success; what (a verb and a key)
    // names the request in the line.
    StoreError classify(const Response &r, const QString &what) const
    {
        StoreError e;
        // Without a completed transfer there is no HTTP answer to read. fileShort and stopped are
        // asked before curl's code, as both arrive as a callback abort.
        if (r.curl != CURLE_OK) {
            if (r.fileShort) {
                e.kind = ErrorKind::Other;
                e.line = QStringLiteral("%1: the file became shorter while it was sent").arg(what);
            } else if (r.stopped) {
                e.kind = ErrorKind::Other;
                e.line = QStringLiteral("%1: stopped").arg(what);
            } else if (isUnreachable(r.curl)) {
                e.kind = ErrorKind::Unreachable;
                e.line = QStringLiteral("the store cannot be reached at %1://%2: %3")
                             .arg(target.scheme, target.host, r.curlText);
            } else {
                e.kind = ErrorKind::Other;
                e.line = QStringLiteral("%1 at %2://%3: %4").arg(what, target.scheme, target.host, r.curlText);
            }
            return e;
        }
        e.httpStatus = int(r.status);
        e.code = xmlField(r.body, "Code");
        const QString message = xmlField(r.body, "Message");
        // Code AccessDenied with status 403 and message "Access Denied" gives "AccessDenied, HTTP
        // 403: Access Denied". An answer without a body, as to HEAD, gives just "HTTP 403".
        const QString detail = (e.code.isEmpty() ? QStringLiteral("HTTP %1").arg(r.status)
                                                 : QStringLiteral("%1, HTTP %2").arg(e.code).arg(r.status))
                               + (message.isEmpty() ? QString() : QStringLiteral(": ") + message);
        // S3 answers a wrong clock with 403 too. It is kept out here to reach its own branch
        // below, or the person would be told to doubt good keys.
        if ((r.status == 403 || r.status == 401) && e.code != QLatin1String("RequestTimeTooSkewed")) {
            e.kind = ErrorKind::CredentialsRefused;
            e.line = QStringLiteral("the store refuses these credentials: %1 (access key %2, from %3)")
                         .arg(detail, QString::fromUtf8(credentials.keys.accessKeyId), credentials.source);
        } else if (e.code == QLatin1String("NoSuchBucket")) {
            e.kind = ErrorKind::BucketMissing;
            e.line = QStringLiteral("the store has no bucket \"%1\" at %2://%3")
                         .arg(target.bucket, target.scheme, target.host);
        } else if (e.code == QLatin1String("RequestTimeTooSkewed")) {
            e.kind = ErrorKind::Other;
            e.line = QStringLiteral("%1: this computer's clock and the store's differ too much (%2)")
                         .arg(what, detail);
        } else if (r.status == 301 || e.code == QLatin1String("AuthorizationHeaderMalformed")) {
            // S3 gives these answers when the request was signed for, or sent to, another region
            // than the bucket's; a 301 alone is only a hint, hence the question mark.
            e.kind = ErrorKind::Other;
            e.line = QStringLiteral("%1: the bucket is not in region %2? (%3)").arg(what, target.region, detail);
        } else {
            e.kind = ErrorKind::Other;
            e.line = QStringLiteral("%1: the store refused it (%2)").arg(what, detail);
        }
        return e;
    }
};

namespace {

// Hashes the file in one pass, in pieces of 1 MiB. An error leaves the size and digests unset, so
// error must be looked at first.
FileDigest readDigests(const QString &path, bool withSha256)
{
    FileDigest d;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        d.error = QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return d;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0) {
            d.error = QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
            return d;
        }
        if (got == 0)
            break;
        md5.addData(buffer.constData(), int(got));
        if (withSha256)
            sha.addData(buffer.constData(), int(got));
        // The size counts the bytes actually hashed, not what the file system states, so size and
        // digests describe the same bytes.
        size += got;
    }
    d.size = size;
    d.md5 = md5.result();
    if (withSha256)
        d.sha256 = sha.result();
    return d;
}

} // namespace

FileDigest digestFile(const QString &path)
{
    return readDigests(path, true);
}

// Spares the second hash when the caller already has it. The given value, raw bytes and not hex,
// is not checked here; it becomes the signed payload hash and the stored metadata, so it must
// belong to this file.
FileDigest digestFileWithSha256(const QString &path, const QByteArray &sha256)
{
    FileDigest d = readDigests(path, false);
    d.sha256 = sha256;
    return d;
}

QString UploadResult::line() const
{
    switch (outcome) {
    case Outcome::Uploaded:
        return QStringLiteral("uploaded and confirmed: %1").arg(key);
    case Outcome::AlreadyThere:
        return QStringLiteral("already in the store: %1").arg(key);
    case Outcome::Conflict:
        return QStringLiteral("the store holds other bytes under that key (not overwritten); these are under %1")
            .arg(key);
    case Outcome::Failed:
        break;
    }
    return error.line;
}

S3Client::S3Client(StoreTarget target, Credentials credentials, ClientOptions options)
    : d(std::make_unique<Impl>())
{
    // curl's global set-up must run once for the process and before the first handle is made,
    // however many clients there are.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d->target = std::move(target);
    d->credentials = std::move(credentials);
    d->options = std::move(options);
    d->curl = curl_easy_init();
}

S3Client::~S3Client()
{
    if (d->curl)
        curl_easy_cleanup(d->curl);
}

const StoreTarget &S3Client::target() const
{
    return d->target;
}

StoreError S3Client::checkBucket()
{
    // The empty key makes this a HEAD of the bucket itself.
    const Response r = d->perform("HEAD", {}, {}, nullptr, 0, EMPTY_SHA256);
    if (r.curl == CURLE_OK && r.status == 200)
        return {};
    // classify reads the error code from the body, so a copy is given one. Other statuses pass
    // unchanged: a 403 still ends as refused credentials.
    Response named = r;
    // A HEAD answer has no body to name the refusal: give it its name.
    if (r.curl == CURLE_OK && r.status == 404)
        named.body = "<Code>NoSuchBucket</Code>";
    return d->classify(named, QStringLiteral("checking bucket %1").arg(d->target.bucket));
}

// Has three outcomes: found, absent (exists false and no error), or an error, in which case exists
// says nothing about the object.
ObjectHead S3Client::head(const QString &key)
{
    ObjectHead h;
    const Response r = d->perform("HEAD", key, {}, nullptr, 0, EMPTY_SHA256);
    if (r.curl == CURLE_OK && r.status == 404) {
        // No body tells a missing object from a missing bucket; the PUT that
        // follows names the bucket if that is it.
        return h;
    }
    if (r.curl != CURLE_OK || r.status != 200) {
        h.error = d->classify(r, QStringLiteral("looking up %1").arg(key));
        return h;
    }
    h.exists = true;
    bool ok = false;
    // A missing or unreadable length becomes -1, which no file's size equals, so such an object is
    // never confirmed.
    h.length = r.headers.value("content-length").toLongLong(&ok);
    if (!ok)
        h.length = -1;
    QByteArray etag = r.headers.value("etag");
    // The ETag comes in quotes; they are removed and the case lowered so that it can be compared
    // with a hex MD5.
    if (etag.startsWith('"') && etag.endsWith('"') && etag.size() >= 2)
        etag = etag.mid(1, etag.size() - 2);
    h.etag = etag.toLower();
    h.sha256Hex = r.headers.value("x-amz-meta-sha256").toLower();
    return h;
}

// digest must describe the file as it is now: its size is announced to the store and its hashes go
// into the headers and the signature.
StoreError S3Client::put(const QString &key, const QString &filePath, const FileDigest &digest, bool onlyIfAbsent)
{
    const QString what = QStringLiteral("uploading %1").arg(key);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        StoreError e;
        e.kind = ErrorKind::Other;
        e.line = QStringLiteral("%1: cannot read %2: %3").arg(what, QDir::toNativeSeparators(filePath), file.errorString());
        return e;
    }
    // content-md5 makes the store refuse a body damaged on the way. The SHA-256 is kept with the
    // object as metadata, where head finds it again for compare.
    QList<Header> headers{
        {"content-md5", digest.md5.toBase64()},
        {"x-amz-meta-sha256", digest.sha256Hex()},
    };
    // Makes the store answer 412 if the key exists by then, which closes the gap between a HEAD
    // and this PUT.
    if (onlyIfAbsent)
        headers.append(Header{"if-none-match", "*"});
    const Response r = d->perform("PUT", key, headers, &file, digest.size, digest.sha256Hex());
    if (r.curl == CURLE_OK && r.status == 200) {
        // The answer's ETag is the MD5 the store computed of what it got.
        QByteArray etag = r.headers.value("etag").toLower();
        // An answer without an ETag passes here; in an upload, the confirming HEAD is stricter.
        etag.replace('"', "");
        if (!etag.isEmpty() && etag != digest.md5Hex()) {
            StoreError e;
            e.kind = ErrorKind::Other;
            e.httpStatus = 200;
            e.line = QStringLiteral("%1: the store's MD5 %2 is not the file's %3")
                         .arg(what, QString::fromLatin1(etag), QString::fromLatin1(digest.md5Hex()));
            return e;
        }
        return {};
    }
    return d->classify(r, what);
}

StoreError S3Client::get(const QString &key, QByteArray *bytes)
{
    // The whole object is gathered in memory, and bytes is written only on success.
    Response r = d->perform("GET", key, {}, nullptr, 0, EMPTY_SHA256);
    if (r.curl == CURLE_OK && r.status == 200) {
        *bytes = std::move(r.body);
        return {};
    }
    return d->classify(r, QStringLiteral("reading %1").arg(key));
}

namespace {

// Confirms only if length, MD5 and SHA-256 all agree, and names the first that does not. An object
// stored in several parts has an ETag that is not its MD5, so it counts as different even with the
// same bytes, as does one without the SHA-256 metadata. A failed lookup sets error and leaves
// mismatch empty.
Confirmation compare(const ObjectHead &h, const FileDigest &digest)
{
    Confirmation c;
    c.error = h.error;
    if (h.error)
        return c;
    if (!h.exists)
        c.mismatch = QStringLiteral("no such object");
    else if (h.length != digest.size)
        c.mismatch = QStringLiteral("%1 bytes stored, %2 in the file").arg(h.length).arg(digest.size);
    else if (h.etag != digest.md5Hex())
        c.mismatch = QStringLiteral("ETag %1 is not the file's MD5 %2")
                         .arg(QString::fromLatin1(h.etag), QString::fromLatin1(digest.md5Hex()));
    else if (h.sha256Hex != digest.sha256Hex())
        c.mismatch = h.sha256Hex.isEmpty() ? QStringLiteral("stored without its SHA-256")
                                           : QStringLiteral("stored SHA-256 %1 is not the file's")
                                                 .arg(QString::fromLatin1(h.sha256Hex));
    else
        c.confirmed = true;
    return c;
}

} // namespace

Confirmation S3Client::confirm(const QString &key, const FileDigest &digest)
{
    return compare(head(key), digest);
}

// The name depends on the bytes, so repeating an upload finds its earlier conflict copy instead of
// adding another. For "a.csv" and a hash starting 0123456789abcdef it is
// "a.csv.conflict-0123456789abcdef".
QString S3Client::conflictKey(const QString &key, const FileDigest &digest)
{
    return key + QStringLiteral(".conflict-") + QString::fromLatin1(digest.sha256Hex().left(16));
}

UploadResult S3Client::upload(const QString &key, const QString &filePath)
{
    // A file that cannot be read ends here, before any request is made.
    const FileDigest digest = digestFile(filePath);
    if (!digest.error.isEmpty()) {
        UploadResult result;
        result.error.kind = ErrorKind::Other;
        result.error.line = digest.error;
        return result;
    }
    return upload(key, filePath, digest);
}

UploadResult S3Client::upload(const QString &key, const QString &filePath, const FileDigest &digest)
{
    UploadResult result;

    // Under `target`: absent, put and confirm; these bytes, done; else taken.
    enum class Step { Done,
                      Taken };
    bool sent = false;
    // Done means the search for a key is over, in success or failure, and result tells which.
    // Taken means that other bytes hold this key and the caller may try another.
    auto place = [&](const QString &target) -> Step {
        result.key = target;
        // Twice at most: a 412 means another writer came between HEAD and PUT.
        for (int round = 0; round < 2; ++round) {
            // If a PUT gets 412, the second round looks at what the other writer stored: the same
            // bytes count as done, others as taken. A second 412 leaves the loop and counts as
            // taken.
            const ObjectHead h = head(target);
            if (h.error) {
                result.error = h.error;
                return Step::Done;
            }
            if (h.exists) {
                const Confirmation c = compare(h, digest);
                if (c.confirmed) {
                    result.confirmed = true;
                    return Step::Done;
                }
                return Step::Taken;
            }
            const StoreError e = put(target, filePath, digest, true);
            // Must come before the general error test, since a 412 is an error too and would end
            // the upload.
            if (e.httpStatus == 412)
                continue;
            if (e) {
                result.error = e;
                return Step::Done;
            }
            sent = true;
            result.bytesSent = digest.size;
            // A fresh HEAD asks what the store now holds; the PUT's success alone does not set
            // confirmed.
            const Confirmation c = confirm(target, digest);
            if (c.error) {
                result.error = c.error;
            } else if (!c.confirmed) {
                result.error.kind = ErrorKind::Other;
                result.error.line = QStringLiteral("uploaded %1 but the store does not confirm it: %2")
                                        .arg(target, c.mismatch);
            } else {
                result.confirmed = true;
            }
            return Step::Done;
        }
        return Step::Taken;
    };

    // The outcome passed in holds only if the bytes were confirmed; otherwise it is Failed, with
    // the error that place left in result.
    auto finish = [&](UploadResult::Outcome ok) {
        result.outcome = result.confirmed ? ok : UploadResult::Outcome::Failed;
        return result;
    };

    // sent is set only after a PUT succeeded, so confirmed without it means that the first HEAD,
    // or the one after a 412, found these bytes already stored.
    if (place(key) == Step::Done)
        return finish(sent ? UploadResult::Outcome::Uploaded : UploadResult::Outcome::AlreadyThere);
    const QString other = conflictKey(key, digest);
    // Conflict is reported whether the copy was put now or found from an earlier run; bytesSent is
    // set only for the former.
    if (place(other) == Step::Done)
        return finish(UploadResult::Outcome::Conflict);
    // Both keys hold something else, and place set no error for that, so it is made here.
    // result.key is left at the conflict key, the last one tried.
    result.outcome = UploadResult::Outcome::Failed;
    result.error.kind = ErrorKind::Other;
    result.error.line = QStringLiteral("the store holds other bytes under %1 and under %2: nothing overwritten")
                            .arg(key, other);
    return result;
}

} // namespace store
