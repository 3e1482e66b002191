// The hub's store: every session of every watched server, in a real SQL
// database reached only through Qt SQL with bound parameters.
//
//   StoreError     - why a store could not be opened or written (for the user)
//   Store::Open    - "sqlite" (DATA/hub.sqlite, WAL), "sqlite:PATH", or
//                    "postgresql://user:password@host:port/dbname"; creates
//                    the schema or migrates an older one forward, refuses a
//                    newer one
//   writing        - sessions opened, drivers, laps and results as they
//                    happen, each call one transaction
//   reading        - the JSON of the hub's API, from the same queries the
//                    pages use
//
// Names arrive as the race model holds them: Windows-1252 bytes with the
// colour codes removed. A driver is identified by those bytes (kept as a
// blob); the text column holds them as UTF-8, with the code page's five
// undefined bytes kept as the control characters of the same number, so
// two names never decode alike. Times are milliseconds since 1970 (UTC);
// the store keeps them as ISO 8601 text ("2026-12-09T21:04:05.250Z"), which
// sorts in time order and reads well in a SQL shell.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Championship.h"

namespace gs::hub {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write the store refuses for what it asks (an unknown race, a driver who
// was not in it, a penalty revoked twice), not for the database's sake.
class StoreRefusal : public StoreError {
public:
    using StoreError::StoreError;
};

// The schema version this hub writes; older stores are migrated to it.
constexpr int SchemaVersion = 3;

struct SessionStart {
    QString server;         // the server's key in the config
    QString kind;           // "race" or "qualify"
    std::string track;      // short code, e.g. "AS1"
    int laps = 0;           // race length, 0 when not a laps race
    int minutes = 0;        // qualifying length
    std::int64_t startedMs = 0;
    QString recording;      // file name of its recording, relative to DATA/recordings
};

struct ResultRow {
    int pos = 0;            // 1-based; 0 for a driver who left before the end
    std::string name;       // Windows-1252 bytes
    std::string car;        // Windows-1252 bytes
    int laps = 0;           // laps completed, as the lap packets count them
    std::int32_t bestMs = 0;   // 0: no timed lap
    std::int32_t totalMs = 0;  // 0: no total (not finished)
    bool finished = false;
};

// A steward's penalty for one driver of one race.
struct PenaltyRequest {
    std::int64_t race = 0;
    QString name;           // the driver's name as the store shows it (UTF-8)
    QString kind;           // "time", "points" or "disqualify"
    std::int64_t amount = 0;  // ms for "time" (> 0), points for "points" (> 0)
    QString reason, by;
    std::int64_t atMs = 0;
};

// Which sessions to read for a season, a race page or a list of penalties.
struct SessionSpan {
    QStringList servers;    // empty: every server
    std::int64_t fromMs = 0, toMs = 0;  // started in [fromMs, toMs); toMs 0: no end
    std::optional<std::int64_t> race;   // just this one
    // Sessions(): results only of the finished sessions of these kinds (the
    // rounds of a championship); the others come with their best laps only.
    std::optional<QStringList> resultsOf;
};

struct RaceFilter {
    QString server, track, driver;  // empty: any; driver is the UTF-8 name
};

class Store {
public:
    // Throws StoreError with a message for the user: a database that cannot
    // be opened or reached, a driver that is not installed, a schema newer
    // than SchemaVersion, a failed migration.
    static std::unique_ptr<Store> Open(const QString& url, const QString& dataDir);
    // Another connection to a store Open() has made ready, for reading only
    // (on SQLite, refused by the database itself should it write).
    static std::unique_ptr<Store> OpenReader(const QString& url, const QString& dataDir);
    virtual ~Store() = default;

    // --- writing. Each throws StoreError when the database refuses (a full
    // disk, a lost server); what was committed before stays.

    // The server's key, shown name (UTF-8) and address, kept up to date.
    virtual void SaveServer(const QString& key, const QString& name, const QString& address) = 0;
    // A new session in state "open"; returns its id.
    virtual std::int64_t OpenSession(const SessionStart& start) = 0;
    // A driver (and car) took part; repeated calls for one driver are no-ops
    // apart from the car, which is updated.
    virtual void AddDriver(std::int64_t session, const std::string& name, const std::string& car) = 0;
    // Lap number `lap` (1-based) of the driver, `ms` long, completed at `atMs`.
    virtual void AddLap(std::int64_t session, const std::string& name, const std::string& car, int lap,
                        std::int32_t ms, std::int64_t atMs) = 0;
    // Ends the session: its results replace any earlier ones and the state
    // becomes "finished" or "interrupted" (with `why`), in one transaction.
    virtual void CloseSession(std::int64_t session, std::int64_t endedMs, bool finished, const QString& why,
                              const std::vector<ResultRow>& results) = 0;
    // Sessions of `server` still open (a hub that was killed or lost power)
    // become "interrupted" with `why`, ended at their last lap or start;
    // returns how many.
    virtual int CloseLeftOpen(const QString& server, const QString& why) = 0;

    // --- reading, as the API's JSON. A session with neither a lap nor a
    // result is never listed nor found.

    // {"races":[...],"page","pages"}, newest first, `perPage` a page.
    virtual QJsonObject Races(const RaceFilter& filter, int page, int perPage) = 0;
    // The race's fields plus "results" and "laps"; nothing for an unknown id.
    // "laps" is the lap times here, so the race's length in laps (the
    // listing's "laps") is "race_laps".
    virtual std::optional<QJsonObject> Race(std::int64_t id) = 0;
    // {"name","races","wins","podiums","best_laps"}; nothing when the name
    // never raced.
    virtual std::optional<QJsonObject> Driver(const QString& utf8Name) = 0;
    // {"track","laps":[...],"cars":[...]}: each driver's best, fastest
    // first, `car` empty for every car; "cars": every car with a timed lap
    // on the track, by name (what the leaderboard can be filtered by).
    virtual QJsonObject Track(const QString& code, const QString& car) = 0;
    // [{"track","races","best_ms","best_name"}] for the dashboard.
    virtual QJsonArray Tracks() = 0;
    // The recording's file name (relative to DATA/recordings) of a listed
    // session, or nothing.
    virtual std::optional<QString> RecordingOf(std::int64_t id) = 0;

    // --- penalties: events added and revoked, never changed or removed.

    // Adds one; returns its id. Throws StoreRefusal for an unknown race, a
    // driver who was not in it, a time penalty on a qualifying.
    virtual std::int64_t AddPenalty(const PenaltyRequest& penalty) = 0;
    // Revokes one, with why, by whom and when. Throws StoreRefusal for an
    // unknown penalty or one already revoked.
    virtual void RevokePenalty(std::int64_t id, const QString& reason, const QString& by, std::int64_t atMs) = 0;
    // Every penalty of the sessions in `span`, oldest first.
    virtual std::vector<Penalty> Penalties(const SessionSpan& span) = 0;
    // How many penalty events (additions and revocations) a session has: it
    // only grows, so a race's page made at one count stays right until the
    // count changes.
    virtual int PenaltyEvents(std::int64_t race) = 0;
    // The listed sessions in `span`, each with its stored finishing order
    // and each driver's best lap, for the championships' computation.
    virtual std::vector<StoredRace> Sessions(const SessionSpan& span) = 0;

    virtual int Version() = 0;  // the schema version the store has now
    // A number that changes whenever what this connection reads may have
    // changed: its own writes, another connection's commit (SQLite), or
    // each second (PostgreSQL, where other machines write unseen). What was
    // read at one mark may be kept until the mark moves.
    virtual std::int64_t ChangeMark() = 0;
};

// A championship's JSON (Standings) from the sessions and penalties the
// store holds now.
QJsonObject ChampionshipJson(Store& store, const ChampionshipRules& rules, const DriverAliases& aliases);

// A race's penalties and classification after them (RaceOrders); nothing
// for an unknown race.
std::optional<QJsonObject> RaceOrdersOf(Store& store, std::int64_t race);

// "2026-12-09T21:04:05.250Z" for ms since 1970 and back (nothing for text
// that is not such a time).
QString IsoTime(std::int64_t ms);
std::optional<std::int64_t> ParseIsoTime(const QString& text);

}  // namespace gs::hub
