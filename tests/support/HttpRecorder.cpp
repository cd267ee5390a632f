#include "support/HttpRecorder.h"

#include <QHostAddress>
#include <QTcpSocket>

HttpRecorder::HttpRecorder(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpRecorder::onConnection);
}

bool HttpRecorder::listen()
{
    return m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
}

QString HttpRecorder::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void HttpRecorder::setReply(const QByteArray &path, int status, const QByteArray &body)
{
    m_replies.insert(path, qMakePair(status, body));
}

void HttpRecorder::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto buffer = QSharedPointer<QByteArray>::create();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            RecordedRequest request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.path = requestLine.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines.at(i).indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                           lines.at(i).mid(colon + 1).trimmed());
            }
            const int length = request.headers.value("content-length", "0").toInt();
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            buffer->clear();
            requests.append(request);
            emit requestReceived();

            const auto reply = m_replies.find(request.path);
            if (reply == m_replies.end())
                return;  // never answered
            if (m_held)
                m_waiting.append(qMakePair(QPointer<QTcpSocket>(socket), *reply));
            else
                answer(socket, *reply);
        });
    }
}

void HttpRecorder::release()
{
    m_held = false;
    const auto waiting = m_waiting;
    m_waiting.clear();
    for (const auto &entry : waiting) {
        if (entry.first)
            answer(entry.first, entry.second);
    }
}

void HttpRecorder::answer(QTcpSocket *socket, const QPair<int, QByteArray> &reply)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.first) + " X\r\n"
            "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(reply.second.size()) + "\r\n\r\n" + reply.second;
    socket->write(response);
    socket->disconnectFromHost();
}
