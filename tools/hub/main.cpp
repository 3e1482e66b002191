// gridscope-hub: watches every race server of a league at once, keeps every
// session in a SQL database as it happens (with a recording of each), and
// serves the league's pages, each server's live page and a JSON API.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

#include "Hub.h"
#include "HubConfig.h"
#include "LiveServer.h"
#include "Store.h"

namespace {

int stopPipe[2] = {-1, -1};

void RequestStop(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

int Fail(const QString& text, int status = 2) {
    std::fprintf(stderr, "gridscope-hub: %s\n", qPrintable(text));
    return status;
}

// Each browser is a socket: take every descriptor the system allows.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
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
    });
    parser.process(app);
    if (!parser.isSet("config")) return Fail("--config FILE is needed");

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

    RaiseDescriptorLimit();
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write fails and is reported like a full disk,
    // instead of ending the hub and every live page with it.
    std::signal(SIGXFSZ, SIG_IGN);
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) return Fail("cannot make a pipe", 1);
    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);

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
