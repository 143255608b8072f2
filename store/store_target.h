#pragma once
// Where the store is: "s3://BUCKET/PREFIX", an endpoint and a region. Without
// an endpoint it is the cloud's own for the region, the bucket in the host
// name; a named endpoint (Ceph, MinIO, another provider) is addressed by path:
// ENDPOINT/BUCKET/KEY. HTTPS unless the endpoint itself says http://.

#include <QString>

#include <optional>

namespace store {

struct StoreTarget {
    QString bucket;
    QString prefix;      // no leading or trailing '/'; may be empty
    QString region;      // "us-east-1" unless given
    QString scheme;      // "https" or "http"
    QString host;        // as in the Host header: name[:port], port only when not the scheme's own
    QString connectHost; // the name or address alone
    int port = 0;
    QString basePath; // path of the endpoint itself (no trailing '/'), usually empty
    bool pathStyle = true;

    // What a person sees: "s3://bucket/prefix at https://host".
    QString describe() const;
};

struct TargetResult {
    std::optional<StoreTarget> target;
    QString error;
};

constexpr const char *DEFAULT_REGION = "us-east-1";

// `region` empty: the one S3 tools take from the environment (AWS_REGION,
// then AWS_DEFAULT_REGION), else DEFAULT_REGION.
TargetResult parseTarget(const QString &s3Url, const QString &endpointUrl = {}, const QString &region = {});

// PREFIX/relativePath with '/' between (a folder's '\' become '/'); empty for
// a path that would leave the prefix (an absolute path, "..") or a key over
// S3's 1024 bytes.
QString objectKey(const StoreTarget &target, const QString &relativePath);

} // namespace store
