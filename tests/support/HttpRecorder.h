#pragma once

// A tiny HTTP server on 127.0.0.1 for in-process tests: it records every request it
// receives and answers each path with a canned reply, or never answers at all.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

struct RecordedRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

class HttpRecorder : public QObject
{
    Q_OBJECT
public:
    explicit HttpRecorder(QObject *parent = nullptr);
    bool listen();
    QString baseUrl() const;

    // Reply for a path: status and body. Paths without a reply are never answered.
    void setReply(const QByteArray &path, int status, const QByteArray &body);
    // While held, requests are recorded but their replies wait; releasing sends them.
    void hold() { m_held = true; }
    void release();

    QList<RecordedRequest> requests;

signals:
    void requestReceived();

private:
    void onConnection();
    void answer(QTcpSocket *socket, const QPair<int, QByteArray> &reply);
    QTcpServer m_server;
    QHash<QByteArray, QPair<int, QByteArray>> m_replies;
    bool m_held = false;
    QList<QPair<QPointer<QTcpSocket>, QPair<int, QByteArray>>> m_waiting;
};
