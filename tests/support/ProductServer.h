// The product server's double: a StandInServer (loopback, HTTP or HTTPS with the
// test authority) that answers the product server's endpoints from a fixture
// folder and records every request byte for byte.
//
//   TestSupport::ProductServer product(fixtures);     // or (fixtures, Scheme::Https)
//   ASSERT_TRUE(product.start());
//   ... point the backend, website and lookup settings at product.baseURLText() ...
//   product.server().enqueueRouteRule("/receive.cgi", StandInServer::RouteRule::failing());
//   product.requestsFor("/receive.cgi")               // what arrived
//
// The fixture folder:
//
//   config.json.encr          POST /configfile.cgi
//   db/<bundle id>.json       POST /receive.cgi ("c"), /receive_name.cgi ("c") and
//                             /receive_array.cgi (every identifier of "r"; the
//                             entries joined into one array, zlib-compressed);
//                             a missing file answers "[]"
//   names/<bundle id>.json    POST /receive_name.cgi, before db/
//   dates/<bundle id>.json    POST /receive_date.cgi ("c"); missing: "[]"
//   lookup/<bundle id>.json   GET /lookup?bundleId=...; missing: no results
//   anything else             GET of its path: appcasts, casks
//                             (files/casks_manual/<name>.rb), downloads
//
// POST /connection_check.cgi answers "{STATUS=SUCC}", POST /cgi-bin/useragent.cgi
// the User-Agent it received; every other POST to a path
// ending in ".cgi" (error events, reports) answers "OK". Answers set on server() (a handler, queued or fixed answers) come before
// the fixtures; route rules (status, delay, dropped connection) apply to every
// route.
#pragma once

#include "tests/support/StandInServer.h"

#include <QList>
#include <QPair>
#include <QString>

namespace TestSupport {

class ProductServer {
public:
    explicit ProductServer(const QString &fixtureFolder, StandInServer::Scheme scheme = StandInServer::Scheme::Http);

    bool start(quint16 port = 0);
    void stop();

    StandInServer &server() { return m_server; }
    // Drops what a test set on server() (answers, handlers, route rules): the
    // fixtures and the routes above answer again.
    void resetAnswers();
    QString baseURLText() const { return m_server.baseURLText(); }
    QString fixtureFolder() const { return m_fixtures; }

    QList<RecordedRequest> requests() const { return m_server.requests(); }
    QList<RecordedRequest> requestsFor(const QString &path) const { return m_server.requestsFor(path); }

    // The fields of a form body in order, names and values percent-decoded.
    static QList<QPair<QString, QString>> formFields(const QByteArray &body);
    // The value of the first field of that name; null when absent.
    static QString formField(const QByteArray &body, const QString &name);

private:
    std::optional<StandInServer::Answer> answer(const RecordedRequest &request) const;

    QString m_fixtures;
    StandInServer m_server;
};

} // namespace TestSupport
