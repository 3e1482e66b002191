// A throwaway PostgreSQL server for tests and benchmarks: a cluster made with
// Debian's initdb under a scratch folder, started with pg_ctl on 127.0.0.1
// at a free port (its socket in the scratch folder), stopped and removed
// when the object goes.
//
// PostgreSQL refuses to run as root: as root the tools run through
// `runuser -u postgres --` and the scratch folder belongs to postgres. Local
// (socket) connections are trusted, only reachable through the scratch
// folder; TCP ones need the password, which holds characters a URL must
// percent-encode.
#pragma once

#include <string>
#include <vector>

namespace gs::test {

class PostgresCluster {
public:
    // The folder of Debian's initdb and pg_ctl (the newest installed
    // version), or empty when PostgreSQL is not installed.
    static std::string FindBinaries();

    // Makes and starts the cluster; `settings` are extra server settings
    // ("fsync=off"). Throws std::runtime_error with the tools' output.
    explicit PostgresCluster(const std::vector<std::string>& settings = {});
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    int Port() const { return port_; }
    static const std::string& User();
    static const std::string& Password();
    // postgresql://USER:PASSWORD@127.0.0.1:PORT/DATABASE, percent-encoded.
    std::string Url(const std::string& database) const;

    // Runs SQL through psql on the socket (CREATE DATABASE and the like);
    // its output, or std::runtime_error.
    std::string Psql(const std::string& database, const std::string& sql);
    // Stops and starts the server: every open connection is cut.
    void Restart();

private:
    std::string Run(std::vector<std::string> argv, int timeoutMs);
    std::string PgCtl(const std::string& action);

    std::string bin_, scratch_, data_;
    std::vector<std::string> settings_;
    int port_ = 0;
};

}  // namespace gs::test
