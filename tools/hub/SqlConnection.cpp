#include "SqlConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>

namespace gs::hub {

namespace {

// How long a writer waits for another one (a second hub, a league's
// script holding a write lock) before the call fails.
constexpr int SqliteBusyMs = 5000;
// How long a PostgreSQL server may take to answer the connection.
constexpr int PostgresConnectSeconds = 10;

// The libpq settings a URL may add; anything else is refused, so a typo is
// not silently ignored.
const char* const PostgresOptions[] = {"sslmode", "sslrootcert", "sslcert", "sslkey", "connect_timeout",
                                       "application_name", "host"};

std::atomic<int> connections{0};

}  // namespace

QString SqlTarget::Shown() const {
    if (dialect == Dialect::Sqlite) return path;
    QUrl url;
    url.setScheme("postgresql");
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port);
    url.setPath("/" + database);
    return url.toString();
}

SqlTarget ParseTarget(const QString& url, const QString& dataDir) {
    SqlTarget target;
    if (url.isEmpty() || url == "sqlite") {
        const QString dir = dataDir.isEmpty() ? QStringLiteral(".") : dataDir;
        if (!QDir().mkpath(dir)) throw StoreError(QString("cannot create the data folder %1").arg(dir).toStdString());
        target.path = QDir(dir).filePath("hub.sqlite");
        return target;
    }
    if (url.startsWith("sqlite:")) {
        target.path = url.mid(7);
        if (target.path.isEmpty()) throw StoreError("sqlite: names no file (sqlite:PATH)");
        const QString parent = QFileInfo(target.path).absolutePath();
        if (!QDir().mkpath(parent))
            throw StoreError(QString("cannot create the folder %1").arg(parent).toStdString());
        return target;
    }
    if (!url.startsWith("postgresql://") && !url.startsWith("postgres://")) {
        // Only the part before a colon is repeated: a mistyped scheme may
        // still be followed by a password.
        throw StoreError(QString("unknown database \"%1\": use sqlite, sqlite:PATH or "
                                 "postgresql://user:password@host:port/dbname")
                             .arg(url.section(':', 0, 0).left(40))
                             .toStdString());
    }
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.path().count('/') > 1)
        throw StoreError("the PostgreSQL URL does not parse: postgresql://user:password@host:port/dbname");
    target.dialect = Dialect::Postgres;
    target.user = parsed.userName(QUrl::FullyDecoded);
    target.password = parsed.password(QUrl::FullyDecoded);
    target.host = parsed.host(QUrl::FullyDecoded);
    target.port = parsed.port(5432);
    target.database = parsed.path(QUrl::FullyDecoded).mid(1);
    QStringList options;
    bool timeout = false;
    for (const auto& [key, value] : QUrlQuery(parsed).queryItems(QUrl::FullyDecoded)) {
        if (std::find(std::begin(PostgresOptions), std::end(PostgresOptions), key) == std::end(PostgresOptions))
            throw StoreError(QString("the PostgreSQL URL has an unknown setting \"%1\"").arg(key.left(40)).toStdString());
        if (value.contains(';') || value.isEmpty())
            throw StoreError(QString("the PostgreSQL URL's %1 has no usable value").arg(key).toStdString());
        if (key == "host") {
            target.host = value;
            continue;
        }
        timeout = timeout || key == "connect_timeout";
        options << key + "=" + value;
    }
    if (!timeout) options << QString("connect_timeout=%1").arg(PostgresConnectSeconds);
    target.options = options.join(';');
    return target;
}

SqlConnection::SqlConnection(const SqlTarget& target)
    : target_(target), name_(QString("gridscope-hub-store-%1").arg(++connections)) {
    const QString driver = target_.dialect == Dialect::Sqlite ? "QSQLITE" : "QPSQL";
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        Fail("opening", target_.dialect == Dialect::Sqlite
                            ? "Qt's SQLite driver is not installed (Debian: libqt6sql6-sqlite)"
                            : "Qt's PostgreSQL driver is not installed (Debian: libqt6sql6-psql)");
    }
    db_ = QSqlDatabase::addDatabase(driver, name_);
    if (target_.dialect == Dialect::Sqlite) {
        db_.setDatabaseName(target_.path);
    } else {
        db_.setHostName(target_.host);
        db_.setPort(target_.port);
        db_.setUserName(target_.user);
        db_.setPassword(target_.password);
        db_.setDatabaseName(target_.database);
        db_.setConnectOptions(target_.options);
    }
    try {
        Open();
    } catch (...) {
        Close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        throw;
    }
}

SqlConnection::~SqlConnection() {
    Close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}

void SqlConnection::Open() {
    if (!db_.open()) Fail("opening", Reason(db_.lastError()));
    if (target_.dialect == Dialect::Sqlite) {
        // WAL: readers (sqlite3, a league's scripts) never block the hub nor
        // see half a transaction, and a killed process leaves a log that the
        // next opener replays. NORMAL syncs at checkpoints: a power cut may
        // lose the last commits, never the file's consistency.
        Exec(QString("PRAGMA busy_timeout = %1").arg(SqliteBusyMs), "setting the busy timeout");
        const QVariant mode = Value("PRAGMA journal_mode = WAL", {}, "switching to write-ahead logging");
        if (mode.toString().toLower() != "wal")
            Fail("switching to write-ahead logging", "the file system does not support it");
        Exec("PRAGMA synchronous = NORMAL", "setting synchronous writes");
        Exec("PRAGMA foreign_keys = ON", "enabling foreign keys");
        // A league's store is tens of megabytes: its pages are read from a
        // 64 MB cache and a mapping of the file instead of a read call each.
        Exec("PRAGMA cache_size = -65536", "sizing the page cache");
        Exec("PRAGMA mmap_size = 268435456", "mapping the file");
    } else {
        Exec("SET client_min_messages = warning", "setting the message level");
        // A commit returns once written, before the server's WAL is flushed
        // to disk (within 3 x wal_writer_delay, 0.6 s by default): a crash
        // of the database server may lose the last fraction of a second,
        // never consistency, as SQLite's NORMAL above. A crash of the hub
        // loses nothing it committed. Each lap costs a write, not an fsync.
        Exec("SET synchronous_commit = off", "setting asynchronous commits");
    }
}

void SqlConnection::Close() {
    last_ = nullptr;
    statements_.clear();
    if (db_.isOpen()) db_.close();
}

QString SqlConnection::Redacted(QString text) const {
    if (!target_.password.isEmpty()) text.replace(target_.password, "***");
    return text;
}

void SqlConnection::Fail(const char* what, const QString& reason) const {
    // One line, for the hub's log.
    throw StoreError(Redacted(QString("store %1: %2: %3").arg(target_.Shown(), what, reason.simplified())).toStdString());
}

QString SqlConnection::Reason(const QSqlError& error) {
    // The database's own words ("database or disk is full"), else Qt's.
    return error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
}

QSqlQuery& SqlConnection::Run(const QString& sql, std::initializer_list<QVariant> values, const char* what) {
    return Run(sql, QVariantList(values), what);
}

QSqlQuery& SqlConnection::Run(const QString& sql, const QVariantList& values, const char* what) {
    // A SQLite statement that still holds rows keeps its read transaction
    // (and the WAL) pinned: the previous one is released first.
    if (last_) last_->finish();
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        auto query = std::make_unique<QSqlQuery>(db_);
        // SQLite: forward only, so that Qt keeps no copy of the rows read.
        // PostgreSQL: Qt reads a forward-only query one row at a time (a
        // result object and a wait on the socket per row); a whole result
        // at once is several times faster, and every query here is bounded.
        query->setForwardOnly(target_.dialect == Dialect::Sqlite);
        if (!query->prepare(sql)) Fail(what, Reason(query->lastError()));
        found = statements_.emplace(sql, std::move(query)).first;
    }
    QSqlQuery& query = *found->second;
    for (int i = 0; i < values.size(); ++i) {
        // A null QString would be bound as SQL NULL: text is never missing
        // here, only empty. (Missing numbers are bound as typed nulls.)
        const QVariant& v = values[i];
        query.bindValue(i, v.typeId() == QMetaType::QString && v.toString().isNull() ? QVariant(QString("")) : v);
    }
    last_ = &query;
    if (!query.exec()) {
        const QString reason = Reason(query.lastError());
        query.finish();
        Fail(what, reason);
    }
    return query;
}

void SqlConnection::Exec(const QString& sql, const char* what) {
    if (last_) last_->finish();
    QSqlQuery query(db_);
    if (!query.exec(sql)) Fail(what, Reason(query.lastError()));
}

QVariant SqlConnection::Value(const QString& sql, std::initializer_list<QVariant> values, const char* what) {
    QSqlQuery& query = Run(sql, values, what);
    QVariant value = query.next() ? query.value(0) : QVariant();
    query.finish();
    return value;
}

void SqlConnection::Rollback() noexcept {
    if (last_) last_->finish();
    QSqlQuery rollback(db_);
    rollback.exec("ROLLBACK");
}

void SqlConnection::CheckAlive() {
    if (last_) last_->finish();
    QSqlQuery probe(db_);
    if (!db_.isOpen() || !probe.exec("SELECT 1")) lost_ = true;
}

void SqlConnection::ReopenIfLost() {
    if (!lost_) return;
    Close();
    Open();
    lost_ = false;
}

SqlTransaction::SqlTransaction(SqlConnection& sql) : sql_(sql) {
    // IMMEDIATE takes SQLite's write lock at once, so two writers queue on
    // the busy timeout instead of one failing half-way.
    sql_.Exec(sql_.dialect() == Dialect::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN", "starting a transaction");
}

SqlTransaction::~SqlTransaction() {
    if (open_) sql_.Rollback();
}

void SqlTransaction::Commit() {
    sql_.Exec("COMMIT", "committing");
    open_ = false;
}

QJsonValue JsonInt(const QVariant& v) { return v.isNull() ? QJsonValue() : QJsonValue(v.toLongLong()); }
QJsonValue JsonText(const QVariant& v) { return v.isNull() ? QJsonValue() : QJsonValue(v.toString()); }

}  // namespace gs::hub
