/*
 * Stands in for an HTTP endpoint on a free local port and answers each request as the callback
 * given to the constructor decides. accept() takes every new connection and buffers its bytes per
 * socket until a blank line ends a request header. It then asks m_answerFor with the running
 * request count. A zero status parks the socket in m_silent, where answerSilentRequests() answers
 * it later; any other status is written with one of three body shapes. The request, connection and
 * body-byte counters are shared by all sockets.
 */
#include "ProbeServer.h"

#include <QTcpSocket>

#include <memory>

ProbeServer::ProbeServer(std::function<ProbeAnswer(int request)> answerFor)
    : m_answerFor(std::move(answerFor)) {
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &ProbeServer::accept);
}

void ProbeServer::accept() {
    // One newConnection signal can stand for several waiting connections, so all of them are
    // taken.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connections;
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Shared by the lambda's copies, this buffer keeps bytes of a request whose header has not
        // ended yet.
        auto pending = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
            *pending += socket->readAll();
            qsizetype end = -1;
            // Each header end consumes one request, so two requests arriving in one read count as
            // requests n and n+1.
            while ((end = pending->indexOf("\r\n\r\n")) >= 0) {
                pending->remove(0, end + 4);
                const ProbeAnswer answer = m_answerFor(++m_requests);
                if (answer.status == 0) {
                    // The socket stays open with no reply, and any further buffered requests are
                    // still handled.
                    m_silent.append(socket);
                    continue;
                }
                const QByteArray status =
                    "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
                switch (answer.body) {
                case ProbeAnswer::Body::empty:
                    socket->write(status + "Content-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                    // A written answer ends this read's handling, and later requests on the
                    // connection wait for the next readyRead.
                    return;
                case ProbeAnswer::Body::stalled:
                    socket->write(status + "Content-Length: 100\r\n\r\n");
                    return;
                case ProbeAnswer::Body::endless: {
                    socket->write(status + "Content-Length: 1000000000000\r\n\r\n");
                    // More whenever the last piece has left, until the client goes away.
                    const QByteArray piece(64 * 1024, 'x');
                    // A 64 KiB piece goes out only once the last one has fully left, so at most
                    // one piece is queued.
                    const auto more = [this, socket, piece] {
                        if (socket->state() == QAbstractSocket::ConnectedState &&
                            socket->bytesToWrite() == 0) {
                            m_bodyBytesWritten += socket->write(piece);
                        }
                    };
                    connect(socket, &QTcpSocket::bytesWritten, socket, more);
                    more();
                    return;
                }
                }
            }
        });
        // Because m_silent holds QPointers, a deleted socket turns null there and
        // answerSilentRequests() skips it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ProbeServer::answerSilentRequests(int status) {
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_silent)) {
        if (socket) {
            socket->write("HTTP/1.1 " + QByteArray::number(status) +
                          " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        }
    }
    m_silent.clear();
}
