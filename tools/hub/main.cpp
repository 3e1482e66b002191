// gridscope-hub: watches every race server of a league at once, keeps every
// session in a SQL database as it happens (with a recording of each), and
// serves the league's pages, each server's live page and a JSON API.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include <QDateTime>

#include <pwd.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <optional>

#include "Hub.h"
#include "HubConfig.h"
#include "LiveServer.h"
#include "Service.h"
#include "Store.h"

namespace {

int Fail(const QString& text, int status = 2) {
    std::fprintf(stderr, "gridscope-hub: %s\n", qPrintable(text));
    return status;
}

// The user's login name, for a penalty given without --by.
QString LoginName() {
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_name) return QString::fromLocal8Bit(user->pw_name);
    return QString();
}

// `gridscope-hub penalty ...`: one change to (or a list of) the store's
// penalties, then the end. Status 0 done, 2 a mistake in the arguments or a
// penalty the store refuses (an unknown race or driver), 1 a store that
// cannot be opened or written.
int PenaltyCommand(const QCommandLineParser& parser, const QString& database, const QString& data) {
    const bool list = parser.isSet("list"), revoke = parser.isSet("revoke");
    const int kinds = int(parser.isSet("seconds")) + int(parser.isSet("points")) + int(parser.isSet("disqualify"));
    if (int(list) + int(revoke) + int(kinds > 0 || parser.isSet("driver")) > 1)
        return Fail("penalty: give one of --list, --revoke PID, or --race ID --driver NAME with a penalty");
    std::optional<std::int64_t> race;
    if (parser.isSet("race")) {
        bool ok = false;
        race = parser.value("race").toLongLong(&ok);
        if (!ok || *race < 1) return Fail("penalty: --race needs a race's id, such as 12");
    }
    const QString by = parser.isSet("by") ? parser.value("by").trimmed() : LoginName();
    const QString reason = parser.value("reason").trimmed();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::unique_ptr<gs::hub::Store> store;
    try {
        // The store must be there: a mistyped --data makes no empty one.
        if ((database == "sqlite" && !QFileInfo::exists(data + "/hub.sqlite")) ||
            (database.startsWith("sqlite:") && !QFileInfo::exists(database.mid(7))))
            return Fail("penalty: there is no store at " +
                            (database == "sqlite" ? data + "/hub.sqlite" : database.mid(7)),
                        1);
        store = gs::hub::Store::Open(database, data);
        if (list) {
            gs::hub::SessionSpan span;
            span.race = race;
            for (const gs::hub::Penalty& p : store->Penalties(span)) {
                QString what = p.kind == "time"     ? QString("+%1 s").arg(p.amount / 1000.0)
                               : p.kind == "points" ? QString("-%1 points").arg(p.amount)
                                                    : QString("disqualified");
                QString line = QString("%1\trace %2\t%3\t%4\t%5\t%6\tby %7\t%8")
                                   .arg(p.id)
                                   .arg(p.race)
                                   .arg(gs::hub::IsoTime(p.atMs), p.name, what, p.reason, p.by,
                                        p.revoked ? "revoked " + gs::hub::IsoTime(p.revokedAtMs) + " by " + p.revokedBy +
                                                        ": " + p.revokeReason
                                                  : QString("standing"));
                std::printf("%s\n", qPrintable(line));
            }
            return 0;
        }
        if (reason.isEmpty()) return Fail("penalty: --reason TEXT is needed");
        if (by.isEmpty()) return Fail("penalty: --by NAME is needed (no login name)");
        if (revoke) {
            bool ok = false;
            const qint64 id = parser.value("revoke").toLongLong(&ok);
            if (!ok || id < 1) return Fail("penalty: --revoke needs a penalty's id");
            store->RevokePenalty(id, reason, by, now);
            std::printf("penalty %lld revoked\n", static_cast<long long>(id));
            return 0;
        }
        if (!race || !parser.isSet("driver") || kinds != 1)
            return Fail("penalty: --race ID --driver NAME and one of --seconds S, --points P, --disqualify are needed");
        gs::hub::PenaltyRequest request;
        request.race = *race;
        request.name = parser.value("driver");
        request.reason = reason;
        request.by = by;
        request.atMs = now;
        bool ok = true;
        if (parser.isSet("seconds")) {
            const double seconds = parser.value("seconds").toDouble(&ok);
            if (!ok || !(seconds > 0 && seconds <= 86400)) return Fail("penalty: --seconds needs seconds above 0, at most a day");
            request.kind = "time";
            request.amount = std::llround(seconds * 1000);
        } else if (parser.isSet("points")) {
            const int points = parser.value("points").toInt(&ok);
            if (!ok || points < 1 || points > 100000) return Fail("penalty: --points needs a whole number above 0");
            request.kind = "points";
            request.amount = points;
        } else {
            request.kind = "disqualify";
        }
        const std::int64_t id = store->AddPenalty(request);
        std::printf("penalty %lld added\n", static_cast<long long>(id));
        return 0;
    } catch (const gs::hub::StoreRefusal& e) {
        return Fail(QString("penalty: ") + e.what());
    } catch (const gs::hub::StoreError& e) {
        return Fail(QString("the store: ") + e.what(), 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Qt's own event dispatcher: cheaper than GLib's with many sockets.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("gridscope-hub");
    QCoreApplication::setApplicationVersion("2.02");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Watches every race server of the config, keeps each session in a SQL database\n"
        "with a recording of it, and serves the league's pages:\n"
        "  /                 the dashboard: servers, latest races, tracks\n"
        "  /races, /races/ID, /drivers/NAME, /tracks/CODE   and their JSON under /api/\n"
        "  /live/KEY/        each server's live page, /live/KEY/overlay its timing tower");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {"config", "The hub's config (INI).", "FILE"},
        {"http", "Where to serve the pages (overrides [hub] http; default 127.0.0.1:8080).", "ADDR:PORT"},
        {"data", "Folder for the recordings and the SQLite store (overrides [hub] data).", "DIR"},
        {"database", "\"sqlite\" (DATA/hub.sqlite), \"sqlite:PATH\" or postgresql://user:password@host:port/db.",
         "URL"},
        {"files", "The folder holding the track files' folder \"files\" (overrides [hub] files).", "DIR"},
        // The penalty command's options.
        {"race", "penalty: the race's id.", "ID"},
        {"driver", "penalty: the driver's name as the pages show it.", "NAME"},
        {"seconds", "penalty: seconds added to the driver's race time.", "S"},
        {"points", "penalty: points taken off the driver's championship totals.", "P"},
        {"disqualify", "penalty: the driver is disqualified from the race."},
        {"reason", "penalty: why (needed to add or revoke one).", "TEXT"},
        {"by", "penalty: who decided (default: the user's login name).", "NAME"},
        {"list", "penalty: lists the penalties (of --race ID only, if given)."},
        {"revoke", "penalty: revokes penalty PID.", "PID"},
    });
    parser.addPositionalArgument("penalty",
                                 "Adds, lists or revokes a penalty in the store and ends, without watching servers:\n"
                                 "  penalty --race ID --driver NAME (--seconds S | --points P | --disqualify) --reason TEXT [--by NAME]\n"
                                 "  penalty --list [--race ID]\n"
                                 "  penalty --revoke PID --reason TEXT [--by NAME]",
                                 "[penalty]");
    // Mistakes in the arguments end with status 2, as a mistake in the config.
    if (!parser.parse(app.arguments())) return Fail(parser.errorText());
    if (parser.isSet("help")) parser.showHelp(0);
    if (parser.isSet("version")) parser.showVersion();
    if (!parser.isSet("config")) return Fail("--config FILE is needed");
    const QStringList command = parser.positionalArguments();
    const bool penalty = command == QStringList{"penalty"};
    if (!command.isEmpty() && !penalty) return Fail("unknown command \"" + command.join(' ') + "\" (known: penalty)");
    if (!penalty)
        for (const char* option : {"race", "driver", "seconds", "points", "disqualify", "reason", "by", "list", "revoke"})
            if (parser.isSet(option)) return Fail(QString("--") + option + " belongs to the penalty command");

    gs::hub::HubConfig config;
    try {
        config = gs::hub::ReadHubConfig(parser.value("config"));
    } catch (const gs::hub::ConfigError& e) {
        return Fail(e.what());
    }
    for (const char* name : {"http", "data", "database", "files"}) {
        if (!parser.isSet(name)) continue;
        QString& target = QString(name) == "http"       ? config.http
                          : QString(name) == "data"     ? config.data
                          : QString(name) == "database" ? config.database
                                                        : config.files;
        target = parser.value(name);
    }
    QString httpHost;
    quint16 httpPort = 0;
    if (!gs::live::SplitHostPort(config.http, httpHost, httpPort) || QHostAddress(httpHost).isNull())
        return Fail("--http needs a numeric ADDRESS:PORT, such as 127.0.0.1:8080");
    const QHostAddress httpAddress(httpHost);

    if (penalty) return PenaltyCommand(parser, config.database, QDir(config.data).absolutePath());

    // Folders are fixed before the hub enters the track files' folder.
    const QString data = QDir(config.data).absolutePath();
    if (!QDir().mkpath(data + "/recordings")) return Fail("cannot make the data folder " + data + "/recordings");
    QString files = QDir(config.files).absolutePath();
    if (!QFileInfo(files + "/files").isDir() && QFileInfo(files).fileName() == "files") files = QDir(files + "/..").absolutePath();
    if (!QFileInfo(files + "/files").isDir())
        std::fprintf(stderr, "gridscope-hub: no folder \"files\" in %s: live pages show no track, results rank without paths\n",
                     qPrintable(files));
    else if (!QDir::setCurrent(files)) return Fail("cannot enter " + files);

    std::unique_ptr<gs::hub::Store> store;
    try {
        store = gs::hub::Store::Open(config.database, data);
    } catch (const gs::hub::StoreError& e) {
        return Fail(QString("the store: ") + e.what(), 1);
    }

    const auto stopNotifier = gs::live::PrepareService(app);
    if (!stopNotifier) return Fail("cannot make a pipe", 1);

    gs::hub::Hub hub(config, *store, data.toStdString(), (files + "/files").toStdString());
    gs::live::WebServer web;
    hub.MountOn(web);
    QString error;
    if (!web.Listen(httpAddress, httpPort, error)) return Fail("cannot serve on " + config.http + ": " + error, 1);

    const QString shown = httpAddress.protocol() == QAbstractSocket::IPv6Protocol ? "[" + httpHost + "]" : httpHost;
    std::printf("gridscope-hub listening on %s:%u, watching %zu server(s), store %s\n", qPrintable(httpHost),
                static_cast<unsigned>(web.Port()), config.servers.size(),
                qPrintable(config.database.startsWith("postgres") ? QString("PostgreSQL") : config.database));
    std::printf("dashboard: http://%s:%u/\n", qPrintable(shown), static_cast<unsigned>(web.Port()));
    std::fflush(stdout);
    hub.Start();
    const int status = app.exec();
    hub.Stop("the hub stopped");
    std::printf("gridscope-hub stopped\n");
    return status;
}
