/*
 * Finds the keys that requests to the store are signed with: from the given environment, or from
 * one profile of the shared credentials file. loadCredentials chooses the source, the profile name
 * and the path, and hands the file itself to readProfile. The result carries either credentials or
 * a one-line error, and those lines name variables, profiles and paths but no key values.
 */
#include "store/credentials.h"

#include <QDir>
#include <QFile>

namespace store {

namespace {

// The shared credentials file: "[name]" sections of "key = value" lines;
// '#' and ';' start comments.
std::optional<Credentials> readProfile(const QString &path, const QString &profile, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no store credentials: AWS_ACCESS_KEY_ID is not set and %1 cannot be read")
                     .arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    // inProfile follows the section being read; found remembers that the wanted one was met at
    // all, so a missing profile and an incomplete one get different errors.
    bool inProfile = false;
    bool found = false;
    Credentials c;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            // The name must match exactly, case included, though "[ lab ]" also matches lab. A
            // section that occurs twice is merged, the later value winning.
            inProfile = QString::fromUtf8(line.mid(1, line.size() - 2).trimmed()) == profile;
            found = found || inProfile;
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them: "key = ab=c" gives
        // "ab=c".
        const int eq = line.indexOf('=');
        if (!inProfile || eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed().toLower();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "aws_access_key_id")
            c.keys.accessKeyId = value;
        else if (key == "aws_secret_access_key")
            c.keys.secretAccessKey = value;
        else if (key == "aws_session_token")
            c.sessionToken = value;
    }
    const QString where = QDir::toNativeSeparators(path);
    if (!found) {
        *error = QStringLiteral("no store credentials: no profile \"%1\" in %2").arg(profile, where);
        return std::nullopt;
    }
    // A key with an empty value counts as lacking. The session token is not required.
    if (c.keys.accessKeyId.isEmpty() || c.keys.secretAccessKey.isEmpty()) {
        *error = QStringLiteral("no store credentials: profile \"%1\" in %2 lacks aws_access_key_id or "
                                "aws_secret_access_key")
                     .arg(profile, where);
        return std::nullopt;
    }
    c.source = QStringLiteral("profile %1 in %2").arg(profile, where);
    return c;
}

} // namespace

CredentialsResult loadCredentials(const QProcessEnvironment &env, const QString &profile)
{
    CredentialsResult result;
    const QByteArray id = env.value(QStringLiteral("AWS_ACCESS_KEY_ID")).toUtf8();
    const QByteArray secret = env.value(QStringLiteral("AWS_SECRET_ACCESS_KEY")).toUtf8();
    // An id without its secret ends the search here; falling through to the file could sign with
    // another account's keys unnoticed.
    if (profile.isEmpty() && !id.isEmpty()) {
        if (secret.isEmpty()) {
            result.error = QStringLiteral("no store credentials: AWS_ACCESS_KEY_ID is set but "
                                          "AWS_SECRET_ACCESS_KEY is not");
            return result;
        }
        Credentials c;
        c.keys = {id, secret};
        c.sessionToken = env.value(QStringLiteral("AWS_SESSION_TOKEN")).toUtf8();
        c.source = QStringLiteral("environment");
        result.credentials = c;
        return result;
    }
    QString name = profile;
    if (name.isEmpty())
        name = env.value(QStringLiteral("AWS_PROFILE"), QStringLiteral("default"));
    QString path = env.value(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"));
    if (path.isEmpty()) {
        // An empty HOME gives an empty home, which the next line replaces with Qt's own idea of
        // the home folder.
        const QString home = env.value(QStringLiteral("HOME"), env.value(QStringLiteral("USERPROFILE")));
        path = home.isEmpty() ? QDir::homePath() + QStringLiteral("/.aws/credentials")
                              : home + QStringLiteral("/.aws/credentials");
    } else if (path.startsWith(QLatin1String("~/"))) {
        // Dropping just the '~' keeps the slash: "~/keys" becomes the home folder plus "/keys".
        path = QDir::homePath() + path.mid(1);
    }
    result.credentials = readProfile(path, name, &result.error);
    return result;
}

} // namespace store
