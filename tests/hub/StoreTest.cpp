// The hub's store against real databases: SQLite files on disk and a
// PostgreSQL cluster started for the test run. What the store writes is
// read back with hand-written SQL on a connection of the test's own; what
// it reads is written by hand (a version 1 store made row by row).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Store.h"
#include "support/PostgresCluster.h"

namespace gs::hub {
namespace {

namespace fs = std::filesystem;
using test::PostgresCluster;

enum class Backend { Sqlite, Postgres };

std::unique_ptr<PostgresCluster>& Cluster() {
    static std::unique_ptr<PostgresCluster> cluster;
    return cluster;
}

// The cluster lives for the whole run and goes with it.
class ClusterEnvironment : public ::testing::Environment {
public:
    void TearDown() override { Cluster().reset(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

std::int64_t At(const char* iso) { return *ParseIsoTime(iso); }

QJsonObject Json(const char* text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << text;
    return document.object();
}

std::string Dump(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }
std::string Dump(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString(); }

// A connection of the test's own, for SQL written by hand.
class PlainSql {
public:
    PlainSql(Backend backend, const std::string& file, const std::string& database) : name_(Next()) {
        if (backend == Backend::Sqlite) {
            db_ = QSqlDatabase::addDatabase("QSQLITE", name_);
            db_.setDatabaseName(QString::fromStdString(file));
        } else {
            db_ = QSqlDatabase::addDatabase("QPSQL", name_);
            db_.setHostName("127.0.0.1");
            db_.setPort(Cluster()->Port());
            db_.setUserName(QString::fromStdString(PostgresCluster::User()));
            db_.setPassword(QString::fromStdString(PostgresCluster::Password()));
            db_.setDatabaseName(QString::fromStdString(database));
        }
        EXPECT_TRUE(db_.open()) << db_.lastError().text().toStdString();
    }
    ~PlainSql() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }

    // Every row as its columns joined by '|', NULL as "NULL".
    std::vector<std::string> Rows(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery q = Query(sql, values);
        std::vector<std::string> rows;
        while (q.next()) {
            std::string row;
            for (int i = 0; i < q.record().count(); ++i)
                row += (i ? "|" : "") + (q.isNull(i) ? std::string("NULL") : q.value(i).toString().toStdString());
            rows.push_back(row);
        }
        return rows;
    }
    std::string One(const QString& sql, const QVariantList& values = {}) {
        const auto rows = Rows(sql, values);
        return rows.empty() ? "(none)" : rows.front();
    }
    QSqlQuery Query(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery q(db_);
        if (values.isEmpty()) {  // DDL cannot be prepared on PostgreSQL
            EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
            return q;
        }
        EXPECT_TRUE(q.prepare(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
        EXPECT_TRUE(q.exec()) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return q;
    }

private:
    static QString Next() {
        static int n = 0;
        return QString("plain-%1").arg(++n);
    }
    QString name_;
    QSqlDatabase db_;
};

class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gridscope-hub-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        if (GetParam() == Backend::Sqlite) {
            file_ = scratch_ + "/hub.sqlite";
            url_ = "sqlite:" + file_;
            return;
        }
        if (!Cluster()) {
            if (PostgresCluster::FindBinaries().empty()) {
                if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
                    FAIL() << "PostgreSQL is not installed, and CI must run the PostgreSQL tests";
                GTEST_SKIP() << "PostgreSQL is not installed (Debian: postgresql)";
            }
            try {
                Cluster() = std::make_unique<PostgresCluster>(std::vector<std::string>{"fsync=off"});
            } catch (const std::exception& e) {
                FAIL() << e.what();
            }
        }
        static int databases = 0;
        database_ = "hub_test_" + std::to_string(++databases);
        Cluster()->Psql("postgres", "CREATE DATABASE " + database_);
        url_ = Cluster()->Url(database_);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    std::unique_ptr<Store> Open() { return Store::Open(QString::fromStdString(url_), QString::fromStdString(scratch_)); }
    std::unique_ptr<PlainSql> Plain() { return std::make_unique<PlainSql>(GetParam(), file_, database_); }
    bool Sqlite() const { return GetParam() == Backend::Sqlite; }

    std::string scratch_, file_, database_, url_;
};

// One race written as the session keeper writes it, read back row by row;
// names that would break a string-built statement or merge in a careless
// decoding; sessions left open by a killed hub.
TEST_P(StoreTest, WritesSessionsLapsAndResultsThatPlainSqlReadsBack) {
    const std::string injection = "'); DROP TABLE sessions;";
    ASSERT_EQ(injection.size(), 24u);
    const std::string bo81 = "Bo\x81" "b", bo8d = "Bo\x8D" "b", euro = "Zo\x80";

    auto store = Open();
    EXPECT_EQ(store->Version(), SchemaVersion);
    store->SaveServer("club", "Old name", "127.0.0.1:1");
    store->SaveServer("club", "Club Night \u00e9", "127.0.0.1:29999");
    const auto race = store->OpenSession({"club", "race", "AS1", 3, 0, At("2026-12-09T21:00:00.000Z"), "club/r1.gsrec"});
    for (const auto& name : {std::string("Alice"), injection, bo81, bo8d, euro}) store->AddDriver(race, name, "FZ50");
    store->AddDriver(race, euro, "XRT");  // the car changes, the driver stays one
    const std::vector<std::pair<std::string, std::int32_t>> base{
        {"Alice", 60000}, {injection, 61000}, {bo81, 62000}, {bo8d, 63000}, {euro, 64000}};
    for (int lap = 1; lap <= 3; ++lap)
        for (const auto& [name, ms] : base)
            store->AddLap(race, name, name == euro ? "XRT" : "FZ50", lap, ms - lap * 100,
                          At("2026-12-09T21:00:00.000Z") + lap * 65000 + ms / 1000);
    store->AddLap(race, "Alice", "FZ50", 2, 1, At("2026-12-09T21:09:00.000Z"));  // reported again: the first stays
    // Given in standings order with the driver who left in the middle: he
    // is listed last.
    store->CloseSession(race, At("2026-12-09T21:04:00.000Z"), true, "",
                        {{1, "Alice", "FZ50", 3, 59700, 179400, true},
                         {0, bo8d, "FZ50", 3, 62700, 0, false},
                         {2, injection, "FZ50", 3, 60700, 182400, true},
                         {3, bo81, "FZ50", 3, 61700, 185400, true},
                         {4, euro, "XRT", 3, 63700, 188400, true}});

    if (Sqlite()) {
        // A reader beside the running hub: the sqlite3 shell, read-only.
        const std::string command = "sqlite3 -readonly " + file_ +
                                    " \"PRAGMA journal_mode; SELECT name FROM drivers WHERE name LIKE '%DROP%';\"";
        FILE* shell = popen(command.c_str(), "r");
        ASSERT_NE(shell, nullptr);
        char buffer[256] = {};
        const std::string output(buffer, fread(buffer, 1, sizeof buffer - 1, shell));
        EXPECT_EQ(pclose(shell), 0);
        EXPECT_EQ(output, "wal\n" + injection + "\n");
    }

    auto sql = Plain();
    EXPECT_EQ(sql->One("SELECT value FROM meta WHERE key = 'schema_version'"), "3");
    EXPECT_EQ(sql->Rows("SELECT key, name, address FROM servers"),
              std::vector<std::string>{"club|Club Night \u00e9|127.0.0.1:29999"});
    EXPECT_EQ(sql->Rows("SELECT server, kind, track, laps, minutes, started, ended, state, why, recording FROM sessions"),
              std::vector<std::string>{"club|race|AS1|3|0|2026-12-09T21:00:00.000Z|2026-12-09T21:04:00.000Z|"
                                       "finished||club/r1.gsrec"});
    // Each name its own row: raw bytes as given, text with every byte kept.
    QSqlQuery drivers = sql->Query("SELECT raw, name FROM drivers ORDER BY id");
    std::vector<std::pair<std::string, std::string>> stored;
    while (drivers.next())
        stored.emplace_back(drivers.value(0).toByteArray().toStdString(), drivers.value(1).toString().toStdString());
    EXPECT_EQ(stored, (std::vector<std::pair<std::string, std::string>>{{"Alice", "Alice"},
                                                                        {injection, injection},
                                                                        {bo81, "Bo\u0081b"},
                                                                        {bo8d, "Bo\u008Db"},
                                                                        {euro, "Zo\u20AC"}}));
    EXPECT_EQ(sql->Rows("SELECT d.name, e.car FROM entries e JOIN drivers d ON d.id = e.driver_id WHERE d.name = ?",
                        {QString("Zo\u20AC")}),
              std::vector<std::string>{"Zo\u20AC|XRT"});
    EXPECT_EQ(sql->One("SELECT COUNT(*), SUM(ms) FROM laps"), "15|" + std::to_string(3 * 310000 - 15 * 200));
    EXPECT_EQ(sql->One("SELECT ms, done_at FROM laps l JOIN drivers d ON d.id = l.driver_id"
                       " WHERE d.name = 'Alice' AND lap = 2"),
              "59800|2026-12-09T21:02:10.060Z");
    EXPECT_EQ(sql->Rows("SELECT d.name, r.seq, r.pos, r.laps, r.best_ms, r.total_ms, r.finished FROM results r"
                        " JOIN drivers d ON d.id = r.driver_id ORDER BY r.seq"),
              (std::vector<std::string>{"Alice|0|1|3|59700|179400|1", "Bo\u008Db|1|0|3|62700|NULL|0",
                                        injection + "|2|2|3|60700|182400|1", "Bo\u0081b|3|3|3|61700|185400|1",
                                        "Zo\u20AC|4|4|3|63700|188400|1"}));
    EXPECT_EQ(sql->One("SELECT COUNT(*) FROM best_laps WHERE track = 'AS1'"), "5");

    // The API's view of the same race: standings in place order, the
    // driver who left last, names as text.
    const auto json = store->Race(race);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["winner"].toString(), "Alice");
    EXPECT_EQ((*json)["drivers"].toInt(), 5);
    QStringList order;
    for (const auto& row : (*json)["results"].toArray()) order << row.toObject()["name"].toString();
    EXPECT_EQ(order, (QStringList{"Alice", QString::fromStdString(injection), "Bo\u0081b", "Zo\u20AC", "Bo\u008Db"}));
    EXPECT_EQ((*json)["results"].toArray()[4].toObject()["total_ms"], QJsonValue());
    EXPECT_EQ((*json)["laps"].toArray().size(), 15);
    EXPECT_EQ(Dump((*json)["laps"].toArray()[0].toObject()), R"({"lap":1,"ms":59900,"name":"Alice"})");
    ASSERT_TRUE(store->Driver(QString::fromStdString(injection)));
    EXPECT_EQ((*store->Driver("Bo\u0081b"))["races"].toArray()[0].toObject()["pos"].toInt(), 3);
    EXPECT_EQ((*store->Driver("Bo\u008Db"))["races"].toArray()[0].toObject()["pos"].toInt(), 0);
    EXPECT_FALSE(store->Driver("Bob"));  // the undefined byte is not dropped

    // A hub killed during the next sessions: those of "club" still open are
    // interrupted at their last lap (or their start); another server's stay.
    const auto killed = store->OpenSession({"club", "race", "AS1", 5, 0, At("2026-12-09T22:00:00.000Z"), ""});
    store->AddLap(killed, "Alice", "FZ50", 1, 70000, At("2026-12-09T22:01:10.000Z"));
    store->AddLap(killed, "Alice", "FZ50", 2, 69000, At("2026-12-09T22:02:19.000Z"));
    const auto empty = store->OpenSession({"club", "qualify", "AS1", 0, 10, At("2026-12-09T22:30:00.000Z"), ""});
    const auto other = store->OpenSession({"east", "race", "BL1", 5, 0, At("2026-12-09T22:00:00.000Z"), ""});
    EXPECT_EQ(store->CloseLeftOpen("club", "hub restarted"), 2);
    EXPECT_EQ(store->CloseLeftOpen("club", "hub restarted"), 0);
    EXPECT_EQ(sql->Rows("SELECT id, state, why, ended FROM sessions WHERE id > ? ORDER BY id", {qlonglong(race)}),
              (std::vector<std::string>{
                  std::to_string(killed) + "|interrupted|hub restarted|2026-12-09T22:02:19.000Z",
                  std::to_string(empty) + "|interrupted|hub restarted|2026-12-09T22:30:00.000Z",
                  std::to_string(other) + "|open||NULL"}));
    // Neither a lap nor a result: not listed, not found.
    EXPECT_FALSE(store->Race(empty));
    EXPECT_FALSE(store->RecordingOf(empty));
    EXPECT_EQ(store->Races({}, 1, 10)["races"].toArray().size(), 2);

    // Nonsense is refused before anything is written.
    EXPECT_THROW(store->AddLap(race, "Alice", "FZ50", 0, 60000, 0), StoreError);
    EXPECT_THROW(store->AddLap(race + 100, "Alice", "FZ50", 1, 60000, 0), StoreError);
    EXPECT_THROW(store->CloseSession(race, 0, true, "", {{1, "Alice", "FZ50", 3, 1, 1, true}, {1, "Bob", "", 3, 1, 1, true}}),
                 StoreError);
    EXPECT_THROW(store->OpenSession({"club", "practice", "AS1", 0, 0, 0, ""}), StoreError);
    EXPECT_EQ(sql->One("SELECT COUNT(*) FROM results"), "5");
}

// The v1 schema written by hand (as a hub of that version left it), upgraded
// at open with its data intact, then read as the API; a newer store refused.
TEST_P(StoreTest, UpgradesAVersion1StoreAndAnswersTheApiFromIt) {
    {
        auto sql = Plain();
        const QString id = Sqlite() ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
        const QString blob = Sqlite() ? "BLOB" : "BYTEA";
        for (const QString& ddl : {
                 QString("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
                 QString("CREATE TABLE servers (key TEXT PRIMARY KEY, name TEXT NOT NULL, address TEXT NOT NULL)"),
                 QString("CREATE TABLE drivers (id %1, raw %2 NOT NULL UNIQUE, name TEXT NOT NULL)").arg(id, blob),
                 QString("CREATE TABLE sessions (id %1, server TEXT NOT NULL REFERENCES servers (key), kind TEXT NOT NULL,"
                         " track TEXT NOT NULL, laps INTEGER NOT NULL, minutes INTEGER NOT NULL, started TEXT NOT NULL,"
                         " ended TEXT, state TEXT NOT NULL, why TEXT NOT NULL DEFAULT '', recording TEXT NOT NULL DEFAULT '')")
                     .arg(id),
                 QString("CREATE TABLE entries (session_id BIGINT NOT NULL REFERENCES sessions (id), driver_id BIGINT NOT NULL"
                         " REFERENCES drivers (id), car TEXT NOT NULL, PRIMARY KEY (session_id, driver_id))"),
                 QString("CREATE TABLE laps (session_id BIGINT NOT NULL REFERENCES sessions (id), driver_id BIGINT NOT NULL"
                         " REFERENCES drivers (id), lap INTEGER NOT NULL, car TEXT NOT NULL, ms INTEGER NOT NULL,"
                         " done_at TEXT NOT NULL, PRIMARY KEY (session_id, driver_id, lap))"),
                 QString("CREATE TABLE results (session_id BIGINT NOT NULL REFERENCES sessions (id), driver_id BIGINT NOT NULL"
                         " REFERENCES drivers (id), seq INTEGER NOT NULL, pos INTEGER NOT NULL, car TEXT NOT NULL,"
                         " laps INTEGER NOT NULL, best_ms INTEGER, total_ms INTEGER, finished INTEGER NOT NULL,"
                         " PRIMARY KEY (session_id, driver_id))"),
                 QString("INSERT INTO meta VALUES ('schema_version', '1')"),
                 QString("INSERT INTO servers VALUES ('club', 'Club', '10.0.0.1:29999'), ('east', 'East', '10.0.0.2:29999')"),
             })
            sql->Query(ddl);
        for (const char* name : {"Alice", "Bob", "Cara"})
            sql->Query("INSERT INTO drivers (raw, name) VALUES (?, ?)", {QByteArray(name), QString(name)});
        // 1: a finished race; 2: a qualifying; 3: an interrupted race with a
        // lap and no results; 4: a race with neither (never listed).
        for (const QString& s : {
                 QString("'club', 'race', 'AS1', 2, 0, '2026-12-01T20:00:00.000Z', '2026-12-01T20:05:00.000Z', 'finished', '', 'club/1.gsrec'"),
                 QString("'club', 'qualify', 'AS1', 0, 10, '2026-12-02T20:00:00.000Z', '2026-12-02T20:10:00.000Z', 'finished', '', 'club/2.gsrec'"),
                 QString("'east', 'race', 'BL1', 1, 0, '2026-12-03T19:00:00.000Z', '2026-12-03T19:02:00.000Z', 'interrupted', 'server offline', 'east/3.gsrec'"),
                 QString("'east', 'race', 'BL1', 1, 0, '2026-12-04T19:00:00.000Z', NULL, 'open', '', 'east/4.gsrec'"),
             })
            sql->Query("INSERT INTO sessions (server, kind, track, laps, minutes, started, ended, state, why, recording)"
                       " VALUES (" + s + ")");
        sql->Query("INSERT INTO entries VALUES (1, 1, 'FZ50'), (1, 2, 'XRT'), (1, 3, 'FZ50'), (2, 1, 'FZ50'),"
                   " (2, 2, 'FZ50'), (3, 2, 'XRT'), (4, 1, 'FZ50')");
        sql->Query("INSERT INTO laps VALUES"
                   " (1, 1, 1, 'FZ50', 61000, '2026-12-01T20:01:01.000Z'), (1, 2, 1, 'XRT', 62000, '2026-12-01T20:01:02.000Z'),"
                   " (1, 3, 1, 'FZ50', 65000, '2026-12-01T20:01:05.000Z'), (1, 2, 2, 'XRT', 59900, '2026-12-01T20:02:01.900Z'),"
                   " (1, 1, 2, 'FZ50', 60500, '2026-12-01T20:02:01.500Z'), (2, 1, 1, 'FZ50', 59000, '2026-12-02T20:01:00.000Z'),"
                   " (2, 2, 1, 'FZ50', 60000, '2026-12-02T20:01:01.000Z'), (3, 2, 1, 'XRT', 70000, '2026-12-03T19:01:10.000Z')");
        sql->Query("INSERT INTO results VALUES (1, 2, 0, 1, 'XRT', 2, 59900, 121900, 1), (1, 1, 1, 2, 'FZ50', 2, 60500, 121500, 1),"
                   " (1, 3, 2, 0, 'FZ50', 1, 65000, NULL, 0), (2, 1, 0, 1, 'FZ50', 1, 59000, NULL, 1),"
                   " (2, 2, 1, 2, 'FZ50', 1, 60000, NULL, 1)");
    }

    auto store = Open();
    EXPECT_EQ(store->Version(), 3);
    {
        auto sql = Plain();
        EXPECT_EQ(sql->One("SELECT value FROM meta WHERE key = 'schema_version'"), "3");
        // Version 3's penalty tables, empty: the races' results untouched.
        EXPECT_EQ(sql->One("SELECT (SELECT COUNT(*) FROM penalties) + (SELECT COUNT(*) FROM penalty_revocations)"), "0");
        EXPECT_EQ(sql->Rows("SELECT id, listed FROM sessions ORDER BY id"),
                  (std::vector<std::string>{"1|1", "2|1", "3|1", "4|0"}));
        EXPECT_EQ(sql->Rows("SELECT session_id, driver_id, car, track, ms FROM best_laps ORDER BY session_id, driver_id"),
                  (std::vector<std::string>{"1|1|FZ50|AS1|60500", "1|2|XRT|AS1|59900", "1|3|FZ50|AS1|65000",
                                            "2|1|FZ50|AS1|59000", "2|2|FZ50|AS1|60000", "3|2|XRT|BL1|70000"}));
        // Version 3 gives each best lap the moment it was driven.
        EXPECT_EQ(sql->One("SELECT done_at FROM best_laps WHERE session_id = 1 AND driver_id = 2"),
                  "2026-12-01T20:02:01.900Z");
        EXPECT_EQ(sql->One("SELECT COUNT(*) FROM laps"), "8");
    }

    const char* race1 =
        R"({"id":1,"server":"club","kind":"race","track":"AS1","laps":2,"minutes":0,"started":"2026-12-01T20:00:00.000Z",
            "ended":"2026-12-01T20:05:00.000Z","state":"finished","drivers":3,"winner":"Bob","why":null})";
    const char* race2 =
        R"({"id":2,"server":"club","kind":"qualify","track":"AS1","laps":0,"minutes":10,"started":"2026-12-02T20:00:00.000Z",
            "ended":"2026-12-02T20:10:00.000Z","state":"finished","drivers":2,"winner":"Alice","why":null})";
    const char* race3 =
        R"({"id":3,"server":"east","kind":"race","track":"BL1","laps":1,"minutes":0,"started":"2026-12-03T19:00:00.000Z",
            "ended":"2026-12-03T19:02:00.000Z","state":"interrupted","drivers":1,"winner":null,"why":"server offline"})";
    auto list = [&](std::vector<const char*> races, int page, int pages) {
        QJsonArray array;
        for (const char* r : races) array.append(Json(r));
        return Dump(QJsonObject{{"races", array}, {"page", page}, {"pages", pages}});
    };
    EXPECT_EQ(Dump(store->Races({}, 1, 10)), list({race3, race2, race1}, 1, 1));
    EXPECT_EQ(Dump(store->Races({}, 2, 2)), list({race1}, 2, 2));
    EXPECT_EQ(Dump(store->Races({}, 3, 2)), list({}, 3, 2));
    EXPECT_EQ(Dump(store->Races({"", "AS1", ""}, 1, 10)), list({race2, race1}, 1, 1));
    EXPECT_EQ(Dump(store->Races({"east", "", ""}, 1, 10)), list({race3}, 1, 1));
    EXPECT_EQ(Dump(store->Races({"", "", "Cara"}, 1, 10)), list({race1}, 1, 1));
    EXPECT_EQ(Dump(store->Races({"club", "AS1", "Bob"}, 0, 10)), list({race2, race1}, 1, 1));
    EXPECT_EQ(Dump(store->Races({"", "", "Nobody"}, 1, 10)), list({}, 1, 1));

    QJsonObject full = Json(race1);
    full["results"] = Json(R"({"a":[
        {"pos":1,"name":"Bob","car":"XRT","laps":2,"best_ms":59900,"total_ms":121900,"finished":true},
        {"pos":2,"name":"Alice","car":"FZ50","laps":2,"best_ms":60500,"total_ms":121500,"finished":true},
        {"pos":0,"name":"Cara","car":"FZ50","laps":1,"best_ms":65000,"total_ms":null,"finished":false}]})")["a"];
    full["race_laps"] = full["laps"];  // the length; "laps" are the lap times
    full["laps"] = Json(R"({"a":[{"name":"Alice","lap":1,"ms":61000},{"name":"Bob","lap":1,"ms":62000},
        {"name":"Cara","lap":1,"ms":65000},{"name":"Alice","lap":2,"ms":60500},{"name":"Bob","lap":2,"ms":59900}]})")["a"];
    ASSERT_TRUE(store->Race(1));
    EXPECT_EQ(Dump(*store->Race(1)), Dump(full));
    EXPECT_EQ((*store->Race(3))["why"].toString(), "server offline");
    EXPECT_FALSE(store->Race(4));
    EXPECT_FALSE(store->Race(99));

    EXPECT_EQ(Dump(*store->Driver("Bob")), Dump(Json(R"({"name":"Bob","wins":1,"podiums":1,"races":[
        {"id":3,"server":"east","track":"BL1","kind":"race","started":"2026-12-03T19:00:00.000Z","pos":null,"best_ms":70000},
        {"id":2,"server":"club","track":"AS1","kind":"qualify","started":"2026-12-02T20:00:00.000Z","pos":2,"best_ms":60000},
        {"id":1,"server":"club","track":"AS1","kind":"race","started":"2026-12-01T20:00:00.000Z","pos":1,"best_ms":59900}],
        "best_laps":[{"track":"AS1","car":"FZ50","ms":60000,"race":2},{"track":"AS1","car":"XRT","ms":59900,"race":1},
                     {"track":"BL1","car":"XRT","ms":70000,"race":3}]})")));
    EXPECT_EQ((*store->Driver("Alice"))["wins"].toInt(), 0);
    EXPECT_EQ((*store->Driver("Alice"))["podiums"].toInt(), 1);
    EXPECT_FALSE(store->Driver("Nobody"));

    EXPECT_EQ(Dump(store->Track("AS1", "")), Dump(Json(R"({"track":"AS1","laps":[{"name":"Alice","car":"FZ50","ms":59000,"race":2},
        {"name":"Bob","car":"XRT","ms":59900,"race":1},{"name":"Cara","car":"FZ50","ms":65000,"race":1}],
        "cars":["FZ50","XRT"]})")));
    EXPECT_EQ(Dump(store->Track("AS1", "FZ50")), Dump(Json(R"({"track":"AS1","laps":[{"name":"Alice","car":"FZ50","ms":59000,"race":2},
        {"name":"Bob","car":"FZ50","ms":60000,"race":2},{"name":"Cara","car":"FZ50","ms":65000,"race":1}],
        "cars":["FZ50","XRT"]})")));
    EXPECT_EQ(Dump(store->Track("AS1", "XRT")), R"({"cars":["FZ50","XRT"],"laps":[{"car":"XRT","ms":59900,"name":"Bob","race":1}],"track":"AS1"})");
    EXPECT_EQ(Dump(store->Track("XX9", "")), R"({"cars":[],"laps":[],"track":"XX9"})");
    EXPECT_EQ(Dump(store->Tracks()), R"([{"best_ms":59000,"best_name":"Alice","races":2,"track":"AS1"},)"
                                     R"({"best_ms":70000,"best_name":"Bob","races":1,"track":"BL1"}])");
    EXPECT_EQ(store->RecordingOf(3), "east/3.gsrec");
    EXPECT_FALSE(store->RecordingOf(4));

    // Written on after the upgrade: the open session gets a lap and is
    // listed; the leaderboard takes the new best.
    store->AddLap(4, "Alice", "FZ50", 1, 58000, At("2026-12-04T19:01:00.000Z"));
    EXPECT_EQ(store->Races({}, 1, 10)["races"].toArray()[0].toObject()["id"].toInt(), 4);
    EXPECT_EQ(store->Tracks()[1].toObject()["best_name"].toString(), "Alice");
    store.reset();

    // A store from a newer hub: refused with both versions named, untouched.
    Plain()->Query("UPDATE meta SET value = '4' WHERE key = 'schema_version'");
    try {
        Open();
        FAIL() << "a newer store was opened";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("schema version 4, newer than version 3"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Plain()->One("SELECT value FROM meta WHERE key = 'schema_version'"), "4");
    EXPECT_EQ(Plain()->One("SELECT COUNT(*) FROM laps"), "9");
}

// Listings of many sessions: pages from 1, newest first, filters combined,
// the same start time ordered by id.
TEST_P(StoreTest, PagesAndFiltersManySessions) {
    auto store = Open();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 23; ++i) {
        const std::string track = i % 3 == 0 ? "AS1" : "BL1";
        const auto id = store->OpenSession({i % 2 ? "club" : "east", "race", track, 5, 0,
                                            At("2026-12-01T20:00:00.000Z") + (i / 2) * 3600000, ""});
        store->AddLap(id, i % 4 == 0 ? "Dee" : "Eve", "FZ50", 1, 60000 + i, At("2026-12-01T20:01:00.000Z") + i * 3600000);
        ids.push_back(id);
    }
    const auto empty = store->OpenSession({"club", "race", "AS1", 5, 0, At("2027-01-01T00:00:00.000Z"), ""});  // not listed
    std::vector<std::int64_t> seen;
    for (int page = 1; page <= 3; ++page) {
        const auto json = store->Races({}, page, 10);
        EXPECT_EQ(json["pages"].toInt(), 3);
        EXPECT_EQ(json["races"].toArray().size(), page < 3 ? 10 : 3);
        for (const auto& r : json["races"].toArray()) seen.push_back(r.toObject()["id"].toInteger());
    }
    // Sessions 2k and 2k+1 start together: the later id first.
    EXPECT_EQ(seen, std::vector<std::int64_t>(ids.rbegin(), ids.rend()));
    auto count = [&](const RaceFilter& filter) {
        int n = 0;
        for (const auto& r : store->Races(filter, 1, 500)["races"].toArray()) {
            const auto race = r.toObject();
            EXPECT_TRUE(filter.server.isEmpty() || race["server"].toString() == filter.server);
            EXPECT_TRUE(filter.track.isEmpty() || race["track"].toString() == filter.track);
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count({"club", "", ""}), 11);
    EXPECT_EQ(count({"", "AS1", ""}), 8);
    EXPECT_EQ(count({"", "", "Dee"}), 6);
    EXPECT_EQ(count({"east", "AS1", "Dee"}), 2);  // i = 0, 12
    EXPECT_EQ(count({"club", "AS1", "Dee"}), 0);
    EXPECT_EQ(store->Races({"", "", "Dee"}, 1, 4)["pages"].toInt(), 2);

    // The page count follows this store's writes at once, and another
    // hub's on the same store (SQLite: at its commit; PostgreSQL: within a
    // second).
    EXPECT_EQ(store->Races({}, 1, 23)["pages"].toInt(), 1);
    store->AddLap(empty, "Eve", "FZ50", 1, 61000, At("2027-01-01T00:01:00.000Z"));
    EXPECT_EQ(store->Races({}, 1, 23)["pages"].toInt(), 2);
    auto other = Open();
    other->AddLap(other->OpenSession({"club", "race", "BL1", 5, 0, At("2027-01-02T00:00:00.000Z"), ""}), "Dee", "FZ50",
                  1, 60000, At("2027-01-02T00:01:00.000Z"));
    if (GetParam() == Backend::Postgres) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(store->Races({}, 1, 25)["races"].toArray().size(), 25);
    EXPECT_EQ(store->Races({}, 1, 12)["pages"].toInt(), 3);
}

// Opening what is not a store, or a store that cannot be reached, fails
// with a message that never repeats a password; a PostgreSQL server that
// restarts costs one call, not the store.
TEST_P(StoreTest, RefusesWhatItCannotOpenAndRecoversALostServer) {
    auto message = [](const QString& url, const QString& dir) {
        try {
            Store::Open(url, dir);
        } catch (const StoreError& e) {
            return std::string(e.what());
        }
        return std::string("(opened)");
    };
    const QString dir = QString::fromStdString(scratch_);
    EXPECT_EQ(message("mysql://u:hunter22@h/db", dir).find("hunter22"), std::string::npos);
    EXPECT_NE(message("mysql://u:hunter22@h/db", dir).find("unknown database \"mysql\""), std::string::npos);
    if (Sqlite()) {
        std::ofstream(scratch_ + "/notes.sqlite") << "these are not the tables you are looking for\n";
        EXPECT_NE(message(QString::fromStdString("sqlite:" + scratch_ + "/notes.sqlite"), dir).find("notes.sqlite"),
                  std::string::npos);
        // "sqlite" is DATA/hub.sqlite, the folder made when missing.
        Store::Open("sqlite", dir + "/data")->SaveServer("club", "Club", "127.0.0.1:29999");
        EXPECT_TRUE(fs::exists(scratch_ + "/data/hub.sqlite"));
        return;
    }
    const std::string port = std::to_string(Cluster()->Port());
    const std::string wrong = message(QString::fromStdString("postgresql://gridscope:wr%40ng-pass@127.0.0.1:" + port + "/" + database_), dir);
    EXPECT_NE(wrong.find("authentication failed"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("wr@ng-pass"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("wr%40ng-pass"), std::string::npos) << wrong;
    const std::string missing = message(QString::fromStdString(Cluster()->Url("no_such_db")), dir);
    EXPECT_NE(missing.find("no_such_db"), std::string::npos) << missing;
    EXPECT_EQ(missing.find(PostgresCluster::Password()), std::string::npos) << missing;
    EXPECT_NE(message("postgresql://gridscope:x@127.0.0.1:1/db", dir).find("127.0.0.1:1"), std::string::npos);
    EXPECT_NE(message("postgresql://gridscope:x@127.0.0.1/db?sslmod=off", dir).find("unknown setting \"sslmod\""),
              std::string::npos);

    auto store = Open();
    const auto id = store->OpenSession({"club", "race", "AS1", 5, 0, At("2026-12-01T20:00:00.000Z"), ""});
    store->AddLap(id, "Alice", "FZ50", 1, 60000, At("2026-12-01T20:01:00.000Z"));
    Cluster()->Restart();
    EXPECT_THROW(store->AddLap(id, "Alice", "FZ50", 2, 60000, At("2026-12-01T20:02:00.000Z")), StoreError);
    store->AddLap(id, "Alice", "FZ50", 2, 59000, At("2026-12-01T20:02:00.000Z"));
    EXPECT_EQ(Plain()->One("SELECT COUNT(*), MIN(ms) FROM laps"), "2|59000");
}

// What a SQLite store keeps through a crash and a full disk. The writer
// runs in a child process (forked, its own connection); the test reads the
// file afterwards.
class StoreOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gridscope-hub-disk-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        file_ = scratch_ + "/hub.sqlite";
        url_ = QString::fromStdString("sqlite:" + file_);
        // An earlier race of 32 drivers, finished.
        auto store = Store::Open(url_, {});
        earlier_ = store->OpenSession({"club", "race", "AS1", 3, 0, At("2026-12-09T20:00:00.000Z"), "club/a.gsrec"});
        std::vector<ResultRow> results;
        for (int car = 0; car < 32; ++car) {
            const std::string name = "Driver " + std::to_string(car);
            for (int lap = 1; lap <= 3; ++lap)
                store->AddLap(earlier_, name, "FZ50", lap, 60000 + car, At("2026-12-09T20:00:00.000Z") + lap * 61000 + car);
            results.push_back({car + 1, name, "FZ50", 3, 60000 + car, 180000 + 3 * car, true});
        }
        store->CloseSession(earlier_, At("2026-12-09T20:04:00.000Z"), true, "", results);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    // The earlier race exactly as written, and a sound file.
    void ExpectEarlierRaceIntact() {
        const std::string command = "sqlite3 " + file_ + " 'PRAGMA integrity_check'";
        FILE* shell = popen(command.c_str(), "r");
        ASSERT_NE(shell, nullptr);
        char buffer[64] = {};
        const std::string output(buffer, fread(buffer, 1, sizeof buffer - 1, shell));
        pclose(shell);
        EXPECT_EQ(output, "ok\n");
        PlainSql sql(Backend::Sqlite, file_, "");
        EXPECT_EQ(sql.One("SELECT COUNT(*), SUM(ms) FROM laps WHERE session_id = ?", {qlonglong(earlier_)}),
                  "96|" + std::to_string(96 * 60000 + 3 * 31 * 32 / 2));
        EXPECT_EQ(sql.One("SELECT COUNT(*), MIN(pos), MAX(pos), SUM(total_ms) FROM results WHERE session_id = ?",
                          {qlonglong(earlier_)}),
                  "32|1|32|" + std::to_string(32 * 180000 + 3 * 31 * 32 / 2));
        EXPECT_EQ(sql.One("SELECT state, ended FROM sessions WHERE id = ?", {qlonglong(earlier_)}),
                  "finished|2026-12-09T20:04:00.000Z");
    }

    // Forks a writer that adds laps to a new session of "club" and reports
    // on `fds[1]` the number of laps committed after each one; `limit`
    // bytes of file size when non-zero. Returns its pid.
    pid_t StartWriter(int fds[2], rlim_t limit) {
        EXPECT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid != 0) {
            close(fds[1]);
            return pid;
        }
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
        auto report = [&](const std::string& line) {
            if (write(fds[1], line.data(), line.size()) < 0) _exit(4);
        };
        std::int32_t committed = 0;
        try {
            auto store = Store::Open(url_, {});
            const auto id = store->OpenSession({"club", "race", "AS1", 99, 0, At("2026-12-09T21:00:00.000Z"), ""});
            if (limit) {
                const rlimit size{limit, limit};
                if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(5);
            }
            try {
                for (int lap = 1;; ++lap)
                    for (int car = 0; car < 8; ++car) {
                        store->AddLap(id, "Runner " + std::to_string(car), "FZ50", lap, 60000 + lap,
                                      At("2026-12-09T21:00:00.000Z") + lap * 60000 + car);
                        report("committed " + std::to_string(++committed) + "\n");
                    }
            } catch (const StoreError& e) {
                report(std::string("error ") + e.what() + "\n");
                // What was committed is still there to read, and the store
                // refuses further writes as cleanly.
                const auto race = store->Race(id);
                report("readable " + std::to_string(race ? (*race)["laps"].toArray().size() : -1) + "\n");
                try {
                    store->CloseSession(id, At("2026-12-09T22:00:00.000Z"), true, "", {});
                    report("closed\n");
                } catch (const StoreError&) {
                    report("close refused\n");
                }
            }
        } catch (const std::exception& e) {
            report(std::string("unexpected ") + e.what() + "\n");
        }
        _exit(0);
    }

    std::string scratch_, file_;
    QString url_;
    std::int64_t earlier_ = 0;
};

std::string ReadAll(int fd, const std::string& until = "") {
    std::string text;
    char buffer[4096];
    while (until.empty() || text.find(until) == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

int LastCommitted(const std::string& log) {
    const auto at = log.rfind("committed ");
    return at == std::string::npos ? 0 : std::stoi(log.substr(at + 10));
}

TEST_F(StoreOnDisk, AKilledWriterLosesAtMostItsLastLapAndNeverCorruptsTheFile) {
    int fds[2];
    const pid_t pid = StartWriter(fds, 0);
    const std::string before = ReadAll(fds[0], "committed 300\n");
    kill(pid, SIGKILL);
    const std::string log = before + ReadAll(fds[0]);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    const int committed = LastCommitted(log);
    ASSERT_GE(committed, 300) << log;

    ExpectEarlierRaceIntact();
    const int stored = std::stoi(PlainSql(Backend::Sqlite, file_, "").One("SELECT COUNT(*) FROM laps WHERE session_id <> ?",
                                                                           {qlonglong(earlier_)}));
    EXPECT_TRUE(stored == committed || stored == committed + 1) << stored << " laps, " << committed << " reported";
    // The restarted hub closes the killed session at its last lap.
    auto store = Store::Open(url_, {});
    EXPECT_EQ(store->CloseLeftOpen("club", "hub restarted"), 1);
    const auto races = store->Races({}, 1, 10)["races"].toArray();
    ASSERT_EQ(races.size(), 2);
    EXPECT_EQ(races[0].toObject()["state"].toString(), "interrupted");
    EXPECT_EQ(races[0].toObject()["ended"].toString(),
              QString::fromStdString(PlainSql(Backend::Sqlite, file_, "").One("SELECT MAX(done_at) FROM laps")));
}

TEST_F(StoreOnDisk, AFullDiskFailsTheWriteAndKeepsEverythingCommitted) {
    int fds[2];
    const pid_t pid = StartWriter(fds, fs::file_size(file_) + 256 * 1024);
    const std::string log = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    const int committed = LastCommitted(log);
    EXPECT_GT(committed, 0) << log;
    const auto error = log.find("error store " + file_ + ": ");
    ASSERT_NE(error, std::string::npos) << log;
    const std::string reason = log.substr(error, log.find('\n', error) - error);
    EXPECT_TRUE(reason.find("disk") != std::string::npos || reason.find("full") != std::string::npos) << reason;
    EXPECT_NE(log.find("readable " + std::to_string(committed) + "\n"), std::string::npos) << log;
    // A smaller write may still fit where the failed one did not: either
    // way the file says what the store said.
    const bool closed = log.find("\nclosed\n") != std::string::npos;
    EXPECT_TRUE(closed || log.find("\nclose refused\n") != std::string::npos) << log;

    ExpectEarlierRaceIntact();
    EXPECT_EQ(PlainSql(Backend::Sqlite, file_, "").One("SELECT state FROM sessions WHERE id <> ?", {qlonglong(earlier_)}),
              closed ? "finished" : "open");
    EXPECT_EQ(PlainSql(Backend::Sqlite, file_, "").One("SELECT COUNT(*) FROM laps WHERE session_id <> ?",
                                                       {qlonglong(earlier_)}),
              std::to_string(committed));
    std::printf("a full disk: %d laps committed, then %s\n", committed, reason.c_str());
}

// A season whose table is worked out by hand below, its races written row by
// row in plain SQL, its penalties through the store (as the penalty command
// adds them). The rules: points 10,6,4,3,2; fastest lap 1 to a scorer; pole
// 2; 50 % of the winner's laps; one dropped round; round 3 double.
//
//   Q0 club AS1 12-01 19:00  best laps: Bea 59.0, RX|Alex 59.5       -> pole Bea for R1
//   R1 club AS1 12-01 20:00  finish: RX|Alex 600.0, Bea 601.0, Cem 603.0, Dan 604.0, Eve 4 laps (NC: 5 needed)
//                            Cem +2 s -> 605.0, behind Dan; fastest lap Eve 58.5 (scores nothing: no bonus)
//                            Alex 10, Bea 6+2 = 8, Dan 4, Cem 3, Eve 0
//      gt   AS1 12-02        another server: not a round
//   R? club AS1 12-05        interrupted: not a round
//   Q2 club AS2 12-08 17:30  2 h 30 before R2: no pole
//   R2 club AS2 12-08 20:00  Bea (fastest 59.0), Alex, Dan, Cem  -> Bea 10+1 = 11, Alex 6, Dan 4, Cem 3
//   Q3 club AS1 12-15 19:00  best Cem 58.0 (a faster lap on gt at 19:30 does not count) -> pole Cem
//   R3 club AS1 12-15 20:00  x2: Cem, Dan (fastest 58.9), Alex, Bea, Eve
//                            -> Cem (10+2)x2 = 24, Dan (6+1)x2 = 14, Alex 8, Bea 6, Eve 4
//                            Dan disqualified, then the disqualification revoked: no effect
//      club AS1 2027-01-05   after `to`: not a round
//
//   driver       R1   R2   R3  dropped      penalty  total
//   Cem           3    3   24  R1 (3 = R2)            27
//   Bea           8   11    6  R3                     19
//   Alex Jansen  10    6    8  R2                     18   wins 1
//   Dan           4    4   14  R1 (4 = R2)            18   wins 0 (countback)
//   Eve           0    -    4  R1 (0 = R2)   -10      -6
TEST_P(StoreTest, WorksOutAHandMadeSeasonWithItsPenalties) {
    auto store = Open();
    std::map<std::string, qlonglong> ids;  // race label -> session id
    {
        auto sql = Plain();
        sql->Query("INSERT INTO servers (key, name, address) VALUES ('club', 'Club', 'a:1'), ('gt', 'GT', 'a:2')");
        std::map<std::string, std::string> drivers;
        auto driver = [&](const std::string& name) {
            if (!drivers.count(name))
                drivers[name] = sql->One("INSERT INTO drivers (raw, name) VALUES (?, ?) RETURNING id",
                                         {QByteArray::fromStdString(name), QString::fromStdString(name)});
            return QString::fromStdString(drivers[name]).toLongLong();
        };
        struct Row {
            const char* name;
            int laps, best, total;
            bool finished;
            int bestAtSecond;  // when the best lap was driven, seconds after the start
        };
        auto session = [&](const std::string& label, const char* server, const char* kind, const char* track,
                           const char* started, const char* state, const std::vector<Row>& rows) {
            const qlonglong id = QString::fromStdString(
                                     sql->One("INSERT INTO sessions (server, kind, track, laps, minutes, started, ended,"
                                              " state, listed) VALUES (?, ?, ?, 10, 0, ?, ?, ?, 1) RETURNING id",
                                              {server, kind, track, started, started, state}))
                                     .toLongLong();
            ids[label] = id;
            int seq = 0;
            for (const Row& r : rows) {
                const qlonglong d = driver(r.name);
                const QString at = IsoTime(*ParseIsoTime(started) + r.bestAtSecond * 1000);
                sql->Query("INSERT INTO entries (session_id, driver_id, car) VALUES (?, ?, 'FZ50')", {id, d});
                sql->Query("INSERT INTO laps (session_id, driver_id, lap, car, ms, done_at) VALUES (?, ?, 1, 'FZ50', ?, ?)",
                           {id, d, r.best, at});
                sql->Query("INSERT INTO best_laps (session_id, driver_id, car, track, ms, done_at)"
                           " VALUES (?, ?, 'FZ50', ?, ?, ?)",
                           {id, d, track, r.best, at});
                sql->Query("INSERT INTO results (session_id, driver_id, seq, pos, car, laps, best_ms, total_ms, finished)"
                           " VALUES (?, ?, ?, ?, 'FZ50', ?, ?, ?, ?)",
                           {id, d, seq, r.finished ? seq + 1 : 0, r.laps, r.best,
                            r.total ? QVariant(r.total) : QVariant(QMetaType::fromType<int>()), r.finished ? 1 : 0});
                ++seq;
            }
        };
        session("Q0", "club", "qualify", "AS1", "2026-12-01T19:00:00.000Z", "finished",
                {{"Bea", 5, 59000, 0, true, 100}, {"RX|Alex", 5, 59500, 0, true, 90}});
        session("R1", "club", "race", "AS1", "2026-12-01T20:00:00.000Z", "finished",
                {{"RX|Alex", 10, 59800, 600000, true, 100},
                 {"Bea", 10, 59700, 601000, true, 100},
                 {"Cem", 10, 60100, 603000, true, 100},
                 {"Dan", 10, 60500, 604000, true, 100},
                 {"Eve", 4, 58500, 0, false, 100}});
        session("gt", "gt", "race", "AS1", "2026-12-02T20:00:00.000Z", "finished", {{"Eve", 10, 59000, 600000, true, 9}});
        session("cut", "club", "race", "AS1", "2026-12-05T20:00:00.000Z", "interrupted",
                {{"Eve", 3, 59000, 0, false, 9}});
        session("Q2", "club", "qualify", "AS2", "2026-12-08T17:30:00.000Z", "finished", {{"Dan", 5, 50000, 0, true, 9}});
        session("R2", "club", "race", "AS2", "2026-12-08T20:00:00.000Z", "finished",
                {{"Bea", 10, 59000, 600000, true, 100},
                 {"Alex", 10, 59200, 601000, true, 100},
                 {"Dan", 10, 59300, 602000, true, 100},
                 {"Cem", 10, 59400, 603000, true, 100}});
        session("Q3", "club", "qualify", "AS1", "2026-12-15T19:00:00.000Z", "finished",
                {{"Cem", 5, 58000, 0, true, 60}, {"Dan", 5, 58000, 0, true, 70}});
        session("Q3gt", "gt", "qualify", "AS1", "2026-12-15T19:30:00.000Z", "finished", {{"Bea", 5, 50000, 0, true, 9}});
        session("R3", "club", "race", "AS1", "2026-12-15T20:00:00.000Z", "finished",
                {{"Cem", 10, 59000, 600000, true, 100},
                 {"Dan", 10, 58900, 600500, true, 100},
                 {"Alex", 10, 59100, 601000, true, 100},
                 {"Bea", 10, 59200, 602000, true, 100},
                 {"Eve", 10, 60000, 603000, true, 100}});
        session("late", "club", "race", "AS1", "2027-01-05T20:00:00.000Z", "finished", {{"Eve", 10, 1000, 1000, true, 1}});
    }

    ChampionshipRules rules;
    rules.key = "winter";
    rules.title = "Winter";
    rules.servers = {"club"};
    rules.from = QDate(2026, 12, 1);
    rules.to = QDate(2026, 12, 31);
    rules.points = {10, 6, 4, 3, 2};
    rules.fastestLap = 1;
    rules.pole = 2;
    rules.minLapsPercent = 50;
    rules.dropWorst = 1;
    rules.multipliers[3] = 2;
    const DriverAliases aliases{{"RX|Alex", "Alex Jansen"}, {"Alex", "Alex Jansen"}};
    const qint64 at = At("2026-12-16T10:00:00.000Z");

    const auto cem = store->AddPenalty({ids["R1"], "Cem", "time", 2000, "Track limits, lap 7", "Steward", at});
    const auto eve = store->AddPenalty({ids["R3"], "Eve", "points", 10, "Unsafe rejoin", "Steward", at});
    const QJsonObject before = ChampionshipJson(*store, rules, aliases);
    const auto dan = store->AddPenalty({ids["R3"], "Dan", "disqualify", 0, "Underweight", "Steward", at});
    {
        // Disqualified from R3, Dan keeps 4 + 4 and the 0 of R3 is dropped;
        // the fastest lap of R3 goes to the fastest of the others (Cem).
        const QJsonArray dsq = ChampionshipJson(*store, rules, aliases)["standings"].toArray();
        QStringList shown;
        for (const QJsonValue& v : dsq) shown << v["driver"].toString() + " " + QString::number(v["points"].toDouble());
        EXPECT_EQ(shown.join(", ").toStdString(), "Cem 29, Alex Jansen 22, Bea 19, Dan 8, Eve -4");
    }
    store->RevokePenalty(dan, "The scales were wrong", "Chief steward", at + 60000);

    const QJsonObject table = ChampionshipJson(*store, rules, aliases);
    const QString rounds = QString("[{\"race\":%1,\"started\":\"2026-12-01T20:00:00.000Z\",\"track\":\"AS1\",\"server\":\"club\","
                                   "\"kind\":\"race\",\"multiplier\":1,\"winner\":\"Alex Jansen\"},"
                                   "{\"race\":%2,\"started\":\"2026-12-08T20:00:00.000Z\",\"track\":\"AS2\",\"server\":\"club\","
                                   "\"kind\":\"race\",\"multiplier\":1,\"winner\":\"Bea\"},"
                                   "{\"race\":%3,\"started\":\"2026-12-15T20:00:00.000Z\",\"track\":\"AS1\",\"server\":\"club\","
                                   "\"kind\":\"race\",\"multiplier\":2,\"winner\":\"Cem\"}]")
                               .arg(ids["R1"])
                               .arg(ids["R2"])
                               .arg(ids["R3"]);
    EXPECT_EQ(Dump(table["rounds"].toArray()),
              Dump(QJsonDocument::fromJson(rounds.toUtf8()).array()));
    const char* standings =
        "[{\"pos\":1,\"driver\":\"Cem\",\"points\":27,\"rounds\":[3,3,24],\"dropped\":[0],\"names\":[\"Cem\"],\"penalty_points\":0},"
        "{\"pos\":2,\"driver\":\"Bea\",\"points\":19,\"rounds\":[8,11,6],\"dropped\":[2],\"names\":[\"Bea\"],\"penalty_points\":0},"
        "{\"pos\":3,\"driver\":\"Alex Jansen\",\"points\":18,\"rounds\":[10,6,8],\"dropped\":[1],"
        "\"names\":[\"RX|Alex\",\"Alex\"],\"penalty_points\":0},"
        "{\"pos\":4,\"driver\":\"Dan\",\"points\":18,\"rounds\":[4,4,14],\"dropped\":[0],\"names\":[\"Dan\"],\"penalty_points\":0},"
        "{\"pos\":5,\"driver\":\"Eve\",\"points\":-6,\"rounds\":[0,null,4],\"dropped\":[0],\"names\":[\"Eve\"],"
        "\"penalty_points\":10}]";
    EXPECT_EQ(Dump(table["standings"].toArray()), Dump(QJsonDocument::fromJson(standings).array()));
    EXPECT_EQ(table["title"].toString(), "Winter");
    // Revoking gives back the table from before the disqualification; asking
    // again gives it again: nothing is applied twice.
    EXPECT_EQ(Dump(table["standings"].toArray()), Dump(before["standings"].toArray()));
    EXPECT_EQ(Dump(ChampionshipJson(*store, rules, aliases)), Dump(table));
    const QJsonArray penalties = table["penalties"].toArray();
    ASSERT_EQ(penalties.size(), 3);
    EXPECT_EQ(penalties[0].toObject()["value"].toDouble(), 2.0);
    EXPECT_EQ(penalties[0].toObject()["round"].toInt(), 1);
    EXPECT_EQ(penalties[2].toObject()["revoked"].toObject()["reason"].toString(), "The scales were wrong");
    EXPECT_EQ(penalties[2].toObject()["revoked"].toObject()["by"].toString(), "Chief steward");

    // The race's own page: the finishing order as stored, the classification
    // with Cem's 2 s behind Dan.
    const std::optional<QJsonObject> r1 = RaceOrdersOf(*store, ids["R1"]);
    ASSERT_TRUE(r1);
    QStringList order;
    for (const QJsonValue& v : (*r1)["classification"].toArray())
        order << QString("%1 %2 %3").arg(v["name"].toString()).arg(v["pos"].toInt()).arg(v["total_ms"].toInteger());
    EXPECT_EQ(order.join(", ").toStdString(),
              "RX|Alex 1 600000, Bea 2 601000, Dan 3 604000, Cem 4 605000, Eve 5 0");
    EXPECT_EQ((*r1)["penalties"].toArray().size(), 1);
    EXPECT_FALSE(RaceOrdersOf(*store, 999999));

    // The events as plain SQL reads them: added and revoked, never changed.
    auto sql = Plain();
    EXPECT_EQ(sql->Rows("SELECT p.id, d.name, p.kind, p.amount, p.author, p.made_at FROM penalties p"
                        " JOIN drivers d ON d.id = p.driver_id ORDER BY p.id"),
              (std::vector<std::string>{
                  std::to_string(cem) + "|Cem|time|2000|Steward|2026-12-16T10:00:00.000Z",
                  std::to_string(eve) + "|Eve|points|10|Steward|2026-12-16T10:00:00.000Z",
                  std::to_string(dan) + "|Dan|disqualify|0|Steward|2026-12-16T10:00:00.000Z"}));
    EXPECT_EQ(sql->Rows("SELECT penalty_id, author, made_at FROM penalty_revocations"),
              (std::vector<std::string>{std::to_string(dan) + "|Chief steward|2026-12-16T10:01:00.000Z"}));
    EXPECT_EQ(sql->One("SELECT total_ms FROM results r JOIN drivers d ON d.id = r.driver_id"
                       " WHERE d.name = 'Cem' AND r.session_id = ?", {ids["R1"]}),
              "603000");
    EXPECT_EQ(store->PenaltyEvents(ids["R3"]), 3);

    // What the store refuses, changing nothing.
    auto refused = [&](const std::function<void()>& call, const std::string& reason) {
        try {
            call();
            ADD_FAILURE() << "accepted: " << reason;
        } catch (const StoreRefusal& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    };
    refused([&] { store->RevokePenalty(dan, "again", "Steward", at); }, "revoked already");
    refused([&] { store->RevokePenalty(424242, "why", "Steward", at); }, "no penalty 424242");
    refused([&] { store->AddPenalty({ids["R2"], "Eve", "points", 3, "x", "Steward", at}); }, "no driver \"Eve\"");
    refused([&] { store->AddPenalty({ids["Q0"], "Bea", "time", 1000, "x", "Steward", at}); }, "qualifying");
    refused([&] { store->AddPenalty({999999, "Bea", "points", 1, "x", "Steward", at}); }, "no race 999999");
    refused([&] { store->AddPenalty({ids["R1"], "Bea", "points", 1, " ", "Steward", at}); }, "reason");
    EXPECT_EQ(sql->One("SELECT (SELECT COUNT(*) FROM penalties) + (SELECT COUNT(*) FROM penalty_revocations)"), "4");
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

}  // namespace
}  // namespace gs::hub
