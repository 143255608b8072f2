#pragma once
// Where the store's keys come from, the way S3 tools take them: the
// environment (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN),
// else a profile (AWS_PROFILE, else "default") of the shared credentials file
// (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials). A named profile is
// read from the file alone. The secret stays in memory: no text made here or
// anywhere in store/ holds it.

#include "store/sigv4.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace store {

struct Credentials {
    SigningSecret keys;
    QByteArray sessionToken; // temporary credentials; empty for long-term keys
    QString source;          // "environment" or "profile NAME in FILE": safe to show
};

struct CredentialsResult {
    std::optional<Credentials> credentials;
    QString error; // one line for a person when there are none
};

CredentialsResult loadCredentials(const QProcessEnvironment &env, const QString &profile = {});

} // namespace store
