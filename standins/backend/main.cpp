// The local stand-in for the hosted backend. Prints one line,
// "listening on http://127.0.0.1:<port>", once it accepts requests.

#include "StandinServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <sys/stat.h>

#include <cstdio>

// Fills the shared Context's Config from options and environment. It exits with status 2 on an
// invalid numeric option and with 1 when the server cannot start. Otherwise it prints the
// listening line and runs the event loop.
int main(int argc, char *argv[])
{
    // Whatever the stand-in writes (its database holds the signing secret)
    // is for its own user only.
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessarwind-backend-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local stand-in for the hosted backend: auth, REST tables, the payment function."));
    parser.addHelpOption();
    const QCommandLineOption port(
        QStringLiteral("port"), "Port on 127.0.0.1 (0 picks a free one).", "port", "54321");
    const QCommandLineOption db(QStringLiteral("db"), "SQLite database file (default: in memory).", "path");
    const QCommandLineOption anonKey(QStringLiteral("anon-key"),
        "Publishable key that requests must carry"
        " (env TESSARWIND_STANDIN_ANON_KEY).",
        "key");
    const QCommandLineOption serviceKey(QStringLiteral("service-key"),
        "Key for the test-only routes under /__standin/"
        " (env TESSARWIND_STANDIN_SERVICE_KEY; none: routes off).",
        "key");
    const QCommandLineOption jwtSecret(QStringLiteral("jwt-secret"),
        "Access-token signing secret (env TESSARWIND_STANDIN_JWT_SECRET;"
        " default: one kept in the database).",
        "secret");
    const QCommandLineOption lifetime(
        QStringLiteral("token-lifetime"), "Access-token lifetime in seconds.", "seconds", "3600");
    const QCommandLineOption reuse(QStringLiteral("refresh-token-reuse-interval"),
        "Seconds after its first use that a refresh token sent again still answers a session"
        " (0: refused at once).",
        "seconds", "10");
    const QCommandLineOption confirm(
        QStringLiteral("confirm-signups"), "New accounts must be confirmed before they can sign in.");
    const QCommandLineOption iterations(QStringLiteral("password-iterations"),
        "PBKDF2 iterations for new password hashes.", "count", "100000");
    const QCommandLineOption siteUrl(QStringLiteral("site-url"),
        "Where sign-ins return when redirect_to is not allowed.", "url", "tessarwind://auth/callback");
    const QCommandLineOption allow(QStringLiteral("redirect-allow"),
        "Another allowed redirect address (a trailing * matches any rest);"
        " may be repeated.",
        "pattern");
    const QCommandLineOption requestLog(QStringLiteral("request-log"),
        "How many of the latest requests the request log keeps.", "count", "1000");
    parser.addOptions({port, db, anonKey, serviceKey, jwtSecret, lifetime, reuse, confirm, iterations,
        siteUrl, allow, requestLog});
    // QCommandLineParser::process ends the program itself for --help and for unknown options or
    // missing values, so the checks below see only parsed input.
    parser.process(app);

    Context context;
    Config &config = context.config;
    bool ok = false;
    // Port 0 passes this check on purpose: it is handed on to start, which picks a free port and
    // returns the one it used.
    const int portValue = parser.value(port).toInt(&ok);
    if (!ok || portValue < 0 || portValue > 65535) {
        std::fprintf(stderr, "invalid --port\n");
        return 2;
    }
    config.port = quint16(portValue);
    config.dbPath = parser.value(db);
    // An option given on the command line wins even when its value is empty; otherwise the
    // environment variable is read, which gives an empty string when unset.
    const auto fromEnv = [&](const QCommandLineOption &option, const char *env) {
        if (parser.isSet(option))
            return parser.value(option);
        return qEnvironmentVariable(env);
    };
    const QString anon = fromEnv(anonKey, "TESSARWIND_STANDIN_ANON_KEY");
    // With no key from either source, anonKey keeps whatever Config already holds.
    if (!anon.isEmpty())
        config.anonKey = anon;
    // Stored even when empty; per the option's help, an empty service key leaves the /__standin/
    // routes off.
    config.serviceKey = fromEnv(serviceKey, "TESSARWIND_STANDIN_SERVICE_KEY");
    // Per the option's help, an empty secret here means the server uses one kept in its database.
    config.jwtSecret = fromEnv(jwtSecret, "TESSARWIND_STANDIN_JWT_SECRET").toUtf8();
    config.tokenLifetimeSeconds = parser.value(lifetime).toInt(&ok);
    if (!ok || config.tokenLifetimeSeconds < 1) {
        std::fprintf(stderr, "invalid --token-lifetime\n");
        return 2;
    }
    config.refreshTokenReuseIntervalSeconds = parser.value(reuse).toInt(&ok);
    // Zero is allowed here, unlike the lifetime, iteration and log counts, which must be at least
    // 1.
    if (!ok || config.refreshTokenReuseIntervalSeconds < 0) {
        std::fprintf(stderr, "invalid --refresh-token-reuse-interval\n");
        return 2;
    }
    config.confirmSignups = parser.isSet(confirm);
    config.passwordIterations = parser.value(iterations).toInt(&ok);
    if (!ok || config.passwordIterations < 1) {
        std::fprintf(stderr, "invalid --password-iterations\n");
        return 2;
    }
    config.requestLogEntries = parser.value(requestLog).toInt(&ok);
    if (!ok || config.requestLogEntries < 1) {
        std::fprintf(stderr, "invalid --request-log\n");
        return 2;
    }
    config.siteUrl = parser.value(siteUrl);
    // Each --redirect-allow is appended to whatever the list already holds, so repeating the
    // option adds patterns rather than replacing them.
    config.redirectAllowList.append(parser.values(allow));

    StandinServer server(context);
    QString error;
    const quint16 actual = server.start(&error);
    if (actual == 0) {
        std::fprintf(stderr, "tessarwind-backend-standin: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%u\n", unsigned(actual));
    // When stdout is a pipe it is block-buffered, so without this flush a test waiting for the
    // listening line would not see it until the process ends.
    std::fflush(stdout);
    return app.exec();
}
