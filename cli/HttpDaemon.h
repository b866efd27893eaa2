// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HttpExchange.h"

#include <QFuture>
#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// What a server that anyone on its network may reach gives each client, and
// all of them together: so that neither a slow client nor many of them, nor
// a huge request, can take the memory, the connections or the thread that
// the scrapers need.
struct HttpBounds {
    // Connections served at once; past them, as many more are answered 503
    // and closed, and any more wait in the kernel's queue.
    int connections = 64;
    int spareConnections = 16;
    // A request's head (its line and header fields) in bytes: a larger one
    // is answered 431 (414 when its target alone is too long) and closed.
    int headBytes = 64 * 1024;
    // From connecting, or from the last answer, to a whole request head: a
    // client idle or slower than this is closed (408 if it had begun).
    int requestMs = 10'000;
    // From an answer begun to its last byte sent.
    int answerMs = 30'000;
};

// What a request is answered: now, or when `later` is finished.
struct HttpReply {
    std::optional<HttpAnswer> now;
    QFuture<HttpAnswer> later;
};

// An HTTP/1.1 server on a thread of its own, through libmicrohttpd, within
// HttpBounds. Each connection has one request at a time, answered before the
// next is read, so that pipelined requests are answered in the order they
// were asked; an answer that comes later holds its connection meanwhile, the
// others going on. A request with a body is refused (413) before the body
// is read, and closed; HTTP/1.0 and "Connection: close" close after the
// answer. Running out of descriptors holds the new connections back until
// one is closed, rather than trying again at once.
class HttpDaemon {
public:
    using Service = std::function<HttpReply(const HttpRequestHead&)>;
    // `service` is asked on the server's thread and answers at once; what
    // takes longer is a `later`.
    explicit HttpDaemon(Service service, HttpBounds bounds = {});
    // Answers that were to come later are 503 (the server is going away).
    ~HttpDaemon();
    HttpDaemon(const HttpDaemon&) = delete;
    HttpDaemon& operator=(const HttpDaemon&) = delete;

    // Listens on `address` and `port` (0: any free one); false with why.
    bool listen(const QHostAddress& address, quint16 port, QString& failure);
    // The port it listens on; 0 before.
    quint16 port() const { return m_port; }

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    quint16 m_port = 0;
};
