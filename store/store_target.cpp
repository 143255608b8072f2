/*
 * Turns the texts a person gives for the store into a StoreTarget, and a queue's relative path
 * into an object key below its prefix. parseTarget checks the bucket and prefix first, settles the
 * region next because the default host name contains it, and then takes one of two ways: a host
 * built from the region, or the parts of a named endpoint. A refused input leaves the target unset
 * and says why in error.
 */
#include "store/store_target.h"

#include <QRegularExpression>
#include <QUrl>

namespace store {

QString StoreTarget::describe() const
{
    const QString where = QStringLiteral("s3://") + bucket + (prefix.isEmpty() ? QString() : '/' + prefix);
    return QStringLiteral("%1 at %2://%3%4").arg(where, scheme, host, basePath);
}

TargetResult parseTarget(const QString &s3Url, const QString &endpointUrl, const QString &region)
{
    TargetResult r;
    if (!s3Url.startsWith(QLatin1String("s3://"))) {
        r.error = QStringLiteral("the store must be named s3://BUCKET/PREFIX, not \"%1\"").arg(s3Url);
        return r;
    }
    const QString rest = s3Url.mid(5);
    const int slash = rest.indexOf('/');
    StoreTarget t;
    t.bucket = slash < 0 ? rest : rest.left(slash);
    t.prefix = slash < 0 ? QString() : rest.mid(slash + 1);
    while (t.prefix.endsWith('/'))
        t.prefix.chop(1);
    // S3's rule for bucket names: 3 to 63 of a-z 0-9 . -, a letter or digit at each end.
    static const QRegularExpression bucketName(QStringLiteral("^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$"));
    if (!bucketName.match(t.bucket).hasMatch()) {
        r.error = QStringLiteral("\"%1\" is not a bucket name (3 to 63 of a-z, 0-9, '.', '-')").arg(t.bucket);
        return r;
    }
    if (t.prefix.startsWith('/') || t.prefix.split('/').contains(QStringLiteral(".."))) {
        r.error = QStringLiteral("the store's prefix \"%1\" must be a plain path").arg(t.prefix);
        return r;
    }
    // The argument wins, then each variable in turn, and the built-in default last; a variable
    // holding only spaces counts as empty.
    t.region = region;
    for (const char *name : {"AWS_REGION", "AWS_DEFAULT_REGION"})
        if (t.region.isEmpty())
            t.region = qEnvironmentVariable(name).trimmed();
    if (t.region.isEmpty())
        t.region = QString::fromLatin1(DEFAULT_REGION);

    if (endpointUrl.isEmpty()) {
        t.scheme = QStringLiteral("https");
        t.port = 443;
        // A bucket with dots in the host name would not match the cloud's
        // certificate: such a bucket goes in the path.
        t.pathStyle = t.bucket.contains('.');
        const QString regional = QStringLiteral("s3.%1.amazonaws.com").arg(t.region);
        t.connectHost = t.pathStyle ? regional : t.bucket + '.' + regional;
        t.host = t.connectHost;
        r.target = t;
        return r;
    }

    const QString withScheme = endpointUrl.contains(QLatin1String("://"))
                                   ? endpointUrl
                                   : QStringLiteral("https://") + endpointUrl;
    const QUrl url(withScheme, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
        r.error = QStringLiteral("the store endpoint must be https://HOST[:PORT] (or http:// to name plain "
                                 "HTTP), not \"%1\"")
                      .arg(endpointUrl);
        return r;
    }
    t.scheme = scheme;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    t.port = url.port(defaultPort);
    t.connectHost = url.host(QUrl::FullyEncoded);
    if (t.connectHost.contains(':'))
        t.connectHost = '[' + t.connectHost + ']';
    t.host = t.port == defaultPort ? t.connectHost : t.connectHost + ':' + QString::number(t.port);
    t.basePath = url.path(QUrl::FullyEncoded);
    while (t.basePath.endsWith('/'))
        t.basePath.chop(1);
    t.pathStyle = true;
    r.target = t;
    return r;
}

QString objectKey(const StoreTarget &target, const QString &relativePath)
{
    QString rel = relativePath;
    rel.replace('\\', '/');
    // The second test for an absolute path catches a drive letter, as in "C:/x".
    if (rel.isEmpty() || rel.startsWith('/') || (rel.size() > 1 && rel[1] == ':'))
        return {};
    const QStringList parts = rel.split('/');
    for (const QString &p : parts) {
        // An empty part comes from "a//b" or a trailing slash.
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
            return {};
    }
    const QString key = target.prefix.isEmpty() ? rel : target.prefix + '/' + rel;
    // Counted in UTF-8 bytes with the prefix included, so a key with accented letters reaches the
    // limit before 1024 characters.
    if (key.toUtf8().size() > 1024)
        return {};
    return key;
}

} // namespace store
