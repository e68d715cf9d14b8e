#pragma once
// The backend's group orders, in memory, served through a FakeBackend: start,
// poll (sync and the snapshot GET), the kiosk's add, the removal of a member
// and the status. Every change raises the group order's version. Guests join,
// add and leave through calls of their own (the phones' side, which lies
// outside the kiosk). Each route can be told to answer another status, late,
// or not at all.
#include "fake_backend.h"

#include <QObject>
#include <QString>
#include <optional>

class FakeGroupOrders : public QObject
{
    Q_OBJECT
public:
    // Routes on backend; the object lives as the backend's child unless
    // another parent is given.
    explicit FakeGroupOrders(FakeBackend &backend, QObject *parent = nullptr);

    // The one installed on backend, if any.
    static FakeGroupOrders *of(FakeBackend &backend);

    // What the start's reply carries as "reverb": null leaves it out.
    void setReverb(const Json &block) { _reverb = block; }
    // The token (and short code) the next start gives; by default "tok-<n>".
    void setNextToken(const QString &token) { _nextToken = token; }
    // Where guests open the group order; "<base>/g/<code>" by default.
    void setQrBase(const QString &base) { _qrBase = base; }

    // The answer of one route, named by what follows the token ("/sync",
    // "/items", "/status", "/participants", "/snapshot") or "start". A reply
    // without a body keeps the route's own body (a late or dropped success);
    // with one, it is answered as it is.
    void setRouteReply(const QString &route, const FakeReply &reply);
    void clearRouteReplies() { _routeReplies.clear(); }

    bool active() const { return _active; }
    QString token() const { return _token; }
    QString shortCode() const { return _shortCode; }
    long long version() const { return _version; }
    QString status() const { return _status; }
    Json snapshot() const;
    // The body of the latest start, for tests that compare it.
    Json lastStart() const { return _lastStart; }

    // The phones' side.
    long long join(const QString &alias, const QString &colorHex = QString());
    bool add(long long participantId, long long productoId, const QString &name, double unitPrice, int quantity = 1,
        const QString &notes = QString());
    bool leave(long long participantId);
    // The host's guest, for pages that list the members.
    Json participants() const { return _participants; }

signals:
    // After every change, with the snapshot that follows it.
    void changed(const Json &snapshot);

private:
    FakeReply _route(const QString &route, const FakeReply &real) const;
    FakeReply _handle(const RecordedRequest &request);
    void _touch(const QString &activity);
    Json _participant(long long id) const;

    FakeBackend &_backend;
    Json _reverb;
    std::optional<QString> _nextToken;
    QString _qrBase;
    QHash<QString, FakeReply> _routeReplies;

    bool _active = false;
    int _starts = 0;
    QString _token;
    QString _shortCode;
    QString _status = QStringLiteral("active");
    long long _version = 0;
    std::optional<QString> _lastActivity;
    Json _participants = Json::array();
    Json _items = Json::array();
    long long _nextId = 1;
    Json _lastStart;
};
