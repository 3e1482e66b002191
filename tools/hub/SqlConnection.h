// One Qt SQL connection of the hub's store: SQLite or PostgreSQL, reached
// the same way.
//
//   SqlTarget      - what a --database text names: a SQLite file or a
//                    PostgreSQL server, with the password kept apart
//   SqlConnection  - the open connection: prepared statements kept for
//                    reuse, values only ever bound, every failure a
//                    StoreError that names the store but never the password
//   SqlTransaction - BEGIN (IMMEDIATE for SQLite) ... COMMIT, rolled back
//                    when left without Commit()
//
// A connection belongs to the thread that opened it, as Qt SQL requires.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <memory>
#include <unordered_map>

#include "Store.h"

namespace gs::hub {

enum class Dialect { Sqlite, Postgres };

struct SqlTarget {
    Dialect dialect = Dialect::Sqlite;
    QString path;          // SQLite: the file
    QString host, user, password, database;
    int port = 5432;
    QString options;       // PostgreSQL: libpq options, "key=value;..."
    // How messages name the store: the file, or the URL without password.
    QString Shown() const;
};

// "sqlite" (DATA/hub.sqlite), "sqlite:PATH", or
// "postgresql://user:password@host:port/dbname?sslmode=..." (also
// "postgres://"); user, password and database are percent-decoded. Throws
// StoreError for anything else, without repeating a password.
SqlTarget ParseTarget(const QString& url, const QString& dataDir);

class SqlConnection {
public:
    // Opens and sets the connection up (SQLite: WAL, synchronous NORMAL, a
    // busy timeout, foreign keys). Throws StoreError.
    explicit SqlConnection(const SqlTarget& target);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    Dialect dialect() const { return target_.dialect; }
    QSqlDatabase& database() { return db_; }

    // The kept statement for `sql`, prepared on first use, executed with
    // `values` bound in order. Its rows are read with next(); Done() (or
    // the next Run of another statement) releases them. `what` says what
    // was being done, for the error.
    QSqlQuery& Run(const QString& sql, std::initializer_list<QVariant> values, const char* what);
    QSqlQuery& Run(const QString& sql, const QVariantList& values, const char* what);
    // A statement without values (PRAGMA, BEGIN, DDL), not kept.
    void Exec(const QString& sql, const char* what);
    // The first column of the first row of `sql`, or a null QVariant.
    QVariant Value(const QString& sql, std::initializer_list<QVariant> values, const char* what);

    // Throws StoreError "<store>: <what>: <reason>", the password removed.
    [[noreturn]] void Fail(const char* what, const QString& reason) const;

    // Rolls back an open transaction, whatever state the statements are in.
    void Rollback() noexcept;

    // After a failed call: whether the connection still answers. A lost
    // one is opened again on the next Reopen().
    void CheckAlive();
    void ReopenIfLost();

private:
    static QString Reason(const QSqlError& error);
    void Open();
    void Close();
    QString Redacted(QString text) const;

    SqlTarget target_;
    QString name_;
    QSqlDatabase db_;
    // Node-based: a statement keeps its address while others are added.
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> statements_;
    QSqlQuery* last_ = nullptr;
    bool lost_ = false;
};

class SqlTransaction {
public:
    explicit SqlTransaction(SqlConnection& sql);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    void Commit();

private:
    SqlConnection& sql_;
    bool open_ = true;
};

// Integer and text values of a row; a NULL column gives a JSON null.
QJsonValue JsonInt(const QVariant& v);
QJsonValue JsonText(const QVariant& v);

}  // namespace gs::hub
