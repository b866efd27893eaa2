// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpDaemon.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <linux/tcp.h>
#include <list>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <shared_mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes received on a connection so far; none where the kernel does not say.
std::optional<std::uint64_t> bytesReceived(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    return info.tcpi_bytes_received;
}

// One connection, from its start to its close. What the server's thread
// and the deadlines' thread both see is under Shared::lock.
struct Link {
    enum class State {
        Waiting,   // for a whole request head: since connecting or the last answer
        Handling,  // its head is read; asking the service
        Suspended, // its answer is to come
        Resumed,   // its answer came, or the server is going away
        Answering, // its answer is going out
    };
    MHD_Connection* connection = nullptr; // none once closed
    int fd = -1;
    State state = State::Waiting;
    Clock::time_point since;
    // Bytes received as it began waiting: at an answer's end, those of a
    // request pipelined behind it may be among them.
    std::optional<std::uint64_t> receivedBefore;
    bool spare = false;               // past the connections served at once
    bool cut = false;                 // its deadline passed
    QByteArray target;                // the request's, as it came
    std::uint64_t request = 0;        // the number of the request on it
    std::optional<HttpAnswer> answer; // a suspended request's, once there
};

} // namespace

struct HttpDaemon::Shared : std::enable_shared_from_this<Shared> {
    Service service;
    HttpBounds bounds;
    // Held shared while calling into the daemon from another thread, and
    // whole to stop it: none of those calls comes once it is stopping.
    std::shared_mutex alive;
    bool stopping = false; // under alive
    MHD_Daemon* daemon = nullptr;

    std::mutex lock;
    std::condition_variable changed;
    std::list<std::shared_ptr<Link>> links; // under lock
    bool ending = false;                    // under lock
    std::thread deadlines;

    void watchDeadlines();
    void cut(Link& link);
    std::shared_ptr<Link> linkOf(MHD_Connection* connection);
    // The answer of the `request`th request on `link`, or none if it will
    // never come; from any thread.
    void deliver(const std::weak_ptr<Link>& link, std::uint64_t request,
                 std::optional<HttpAnswer> answer);
};

namespace {

Link* socketLinkOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Link*>(info->socket_context) : nullptr;
}

void freeBody(void* body) {
    delete static_cast<QByteArray*>(body);
}

// Queues `answer` on `connection`, the body shared with whoever else holds it.
MHD_Result queue(HttpDaemon::Shared& shared, Link& link, const HttpAnswer& answer) {
    auto* body = new QByteArray(answer.body);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        std::size_t(body->size()), const_cast<char*>(body->constData()), freeBody, body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    if (!answer.type.isEmpty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.type.constData());
    for (const auto& [name, value] : answer.fields)
        MHD_add_response_header(response, name.constData(), value.constData());
    const MHD_Result queued =
        MHD_queue_response(link.connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    {
        std::lock_guard guard(shared.lock);
        link.state = Link::State::Answering;
        link.since = Clock::now();
    }
    shared.changed.notify_one();
    return queued;
}

HttpAnswer plain(int status, const QByteArray& text) {
    return {status, "text/plain; charset=utf-8", text, {}};
}

MHD_Result fieldOf(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                   size_t valueSize) {
    static_cast<HttpRequestHead*>(cls)->fields.append(
        {QByteArray(key, qsizetype(keySize)), QByteArray(value, qsizetype(valueSize))});
    return MHD_YES;
}

// A request's answer, asked for when its head is whole: a request with a
// body, or on a spare connection, is refused at once, which closes the
// connection after the answer (the body is never read).
MHD_Result handle(void* cls, MHD_Connection* connection, const char*, const char* method,
                  const char* version, const char*, size_t* uploadSize, void** requestContext) {
    auto& shared = *static_cast<HttpDaemon::Shared*>(cls);
    Link* link = socketLinkOf(connection);
    if (!link)
        return MHD_NO;
    if (!*requestContext) {
        *requestContext = link;
        bool spare = false;
        {
            std::lock_guard guard(shared.lock);
            link->state = Link::State::Handling;
            spare = link->spare;
        }
        shared.changed.notify_one();
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        if ((length && std::strcmp(length, "0") != 0) ||
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                        MHD_HTTP_HEADER_TRANSFER_ENCODING))
            return queue(shared, *link, plain(413, "a request here has no body\n"));
        if (spare)
            return queue(shared, *link,
                         plain(503, QByteArray::number(shared.bounds.connections) +
                                        " connections are served already: try again soon\n"));
        return MHD_YES;
    }
    if (*uploadSize != 0) { // not asked for, and never read
        *uploadSize = 0;
        return MHD_YES;
    }
    std::unique_lock guard(shared.lock);
    if (link->state == Link::State::Resumed) {
        const HttpAnswer answer =
            link->answer ? *link->answer : plain(503, "the server is going away\n");
        guard.unlock();
        return queue(shared, *link, answer);
    }
    HttpRequestHead head{method, link->target, version, {}};
    const std::uint64_t request = link->request;
    guard.unlock();
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, fieldOf, &head);
    HttpReply reply = shared.service(head);
    if (reply.now)
        return queue(shared, *link, *reply.now);
    if (reply.later.isFinished())
        return queue(shared, *link,
                     reply.later.resultCount() > 0 ? reply.later.result()
                                                   : plain(503, "no answer came\n"));
    guard.lock();
    link->state = Link::State::Suspended;
    guard.unlock();
    MHD_suspend_connection(connection);
    // On the thread that finishes the answer, or here if it is finished by
    // now; the link is found again only if it is still the same request's.
    const std::weak_ptr<HttpDaemon::Shared> weakShared = shared.weak_from_this();
    const std::weak_ptr<Link> weakLink = shared.linkOf(connection);
    reply.later
        .then([weakShared, weakLink, request](const HttpAnswer& answer) {
            if (const auto shared = weakShared.lock())
                shared->deliver(weakLink, request, answer);
        })
        .onCanceled([weakShared, weakLink, request] {
            if (const auto shared = weakShared.lock())
                shared->deliver(weakLink, request, std::nullopt);
        });
    return MHD_YES;
}

// The request line is read: its target as it came, path and query.
void* requestBegun(void* cls, const char* uri, MHD_Connection* connection) {
    auto& shared = *static_cast<HttpDaemon::Shared*>(cls);
    if (Link* link = socketLinkOf(connection)) {
        std::lock_guard guard(shared.lock);
        link->target = uri;
        ++link->request;
    }
    return nullptr;
}

// The request is over, answered or not: the next is waited for.
void requestEnded(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    auto& shared = *static_cast<HttpDaemon::Shared*>(cls);
    Link* link = socketLinkOf(connection);
    if (!link)
        return;
    {
        std::lock_guard guard(shared.lock);
        link->state = Link::State::Waiting;
        link->since = Clock::now();
        link->receivedBefore = bytesReceived(link->fd);
        link->answer.reset();
    }
    shared.changed.notify_one();
}

void connectionChanged(void* cls, MHD_Connection* connection, void** socketContext,
                       MHD_ConnectionNotificationCode code) {
    auto& shared = *static_cast<HttpDaemon::Shared*>(cls);
    std::unique_lock guard(shared.lock);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto link = std::make_shared<Link>();
        link->connection = connection;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        link->fd = info ? info->connect_fd : -1;
        link->since = Clock::now();
        link->receivedBefore = 0; // all it received is of its first request
        link->spare = shared.links.size() >= std::size_t(shared.bounds.connections);
        *socketContext = link.get();
        shared.links.push_back(std::move(link));
    } else {
        // Before the descriptor is closed: the deadlines' thread, which
        // holds the lock to cut a connection, never sees a closed one.
        shared.links.remove_if([&](const std::shared_ptr<Link>& link) {
            if (link.get() != *socketContext)
                return false;
            link->connection = nullptr;
            return true;
        });
        *socketContext = nullptr;
    }
    guard.unlock();
    shared.changed.notify_one();
}

} // namespace

std::shared_ptr<Link> HttpDaemon::Shared::linkOf(MHD_Connection* connection) {
    std::lock_guard guard(lock);
    for (const auto& link : links)
        if (link->connection == connection)
            return link;
    return nullptr;
}

void HttpDaemon::Shared::deliver(const std::weak_ptr<Link>& weakLink, std::uint64_t request,
                                 std::optional<HttpAnswer> answer) {
    std::shared_lock living(alive);
    if (stopping)
        return;
    MHD_Connection* resumed = nullptr;
    {
        std::lock_guard guard(lock);
        const std::shared_ptr<Link> link = weakLink.lock();
        if (!link || !link->connection || link->request != request ||
            link->state != Link::State::Suspended)
            return;
        link->answer = std::move(answer);
        link->state = Link::State::Resumed;
        resumed = link->connection;
    }
    // A suspended connection is closed only by the daemon's stop, which
    // waits for `living`.
    MHD_resume_connection(resumed);
}

void HttpDaemon::Shared::cut(Link& link) {
    // A request that had begun is told why, written on the socket as it is
    // (a connection over TLS would need it through its session); an idle
    // connection is just closed.
    const std::optional<std::uint64_t> received = bytesReceived(link.fd);
    if (link.state == Link::State::Waiting && received && link.receivedBefore &&
        *received > *link.receivedBefore) {
        static constexpr char Late[] = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                                       "Content-Length: 0\r\n\r\n";
        [[maybe_unused]] const ssize_t sent =
            ::send(link.fd, Late, sizeof Late - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // The daemon then reads the end of the connection and closes it.
    ::shutdown(link.fd, SHUT_RDWR);
    link.cut = true;
}

void HttpDaemon::Shared::watchDeadlines() {
    std::unique_lock guard(lock);
    while (!ending) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (const auto& link : links) {
            if (link->cut)
                continue;
            std::chrono::milliseconds within{0};
            if (link->state == Link::State::Waiting)
                within = std::chrono::milliseconds(bounds.requestMs);
            else if (link->state == Link::State::Answering)
                within = std::chrono::milliseconds(bounds.answerMs);
            else
                continue; // asking the service, or its answer to come: the service bounds it
            const Clock::time_point deadline = link->since + within;
            if (deadline <= now)
                cut(*link);
            else if (!next || deadline < *next)
                next = deadline;
        }
        if (next)
            changed.wait_until(guard, *next);
        else
            changed.wait(guard);
    }
}

HttpDaemon::HttpDaemon(Service service, HttpBounds bounds) : m_shared(std::make_shared<Shared>()) {
    m_shared->service = std::move(service);
    m_shared->bounds = bounds;
}

HttpDaemon::~HttpDaemon() {
    {
        std::unique_lock living(m_shared->alive);
        m_shared->stopping = true;
        // Those waiting for an answer are answered that the server goes.
        std::vector<MHD_Connection*> suspended;
        {
            std::lock_guard guard(m_shared->lock);
            for (const auto& link : m_shared->links)
                if (link->state == Link::State::Suspended) {
                    link->state = Link::State::Resumed;
                    suspended.push_back(link->connection);
                }
        }
        for (MHD_Connection* connection : suspended)
            MHD_resume_connection(connection);
    }
    if (m_shared->daemon)
        MHD_stop_daemon(m_shared->daemon);
    if (m_shared->deadlines.joinable()) {
        {
            std::lock_guard guard(m_shared->lock);
            m_shared->ending = true;
        }
        m_shared->changed.notify_one();
        m_shared->deadlines.join();
    }
}

bool HttpDaemon::listen(const QHostAddress& address, quint16 port, QString& failure) {
    const bool six = address.protocol() == QAbstractSocket::IPv6Protocol;
    int fd = -1;
    // Why it cannot listen, after `fd` is closed.
    const auto refuse = [&](const QString& why) {
        if (fd >= 0)
            ::close(fd);
        failure = QStringLiteral("cannot listen on %1: %2")
                      .arg(six ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
                               : QStringLiteral("%1:%2").arg(address.toString()).arg(port),
                           why);
        return false;
    };
    const auto systemError = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    sockaddr_storage where{};
    socklen_t size = 0;
    if (six) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(where);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6.sin6_addr, bytes.c, sizeof bytes.c);
        in6.sin6_scope_id = address.scopeId().toUInt();
        size = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(where);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        in4.sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof in4;
    }
    fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return refuse(systemError());
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // "::" is IPv6's every interface alone, as "0.0.0.0" is IPv4's.
    if (six)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0 || ::listen(fd, SOMAXCONN) != 0)
        return refuse(systemError());
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize);
    const quint16 boundPort = ntohs(six ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                        : reinterpret_cast<sockaddr_in&>(bound).sin_port);

    const HttpBounds& b = m_shared->bounds;
    // The daemon's own time-out, for a connection that stops reading its
    // answer, comes after the deadlines' thread has cut what it cuts.
    const unsigned idleS = unsigned(std::max(b.requestMs, b.answerMs) / 1000 + 5);
    m_shared->daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
        nullptr, &handle, m_shared.get(), MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
        unsigned(b.connections + b.spareConnections), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        std::size_t(b.headBytes), MHD_OPTION_CONNECTION_TIMEOUT, idleS, MHD_OPTION_URI_LOG_CALLBACK,
        &requestBegun, m_shared.get(), MHD_OPTION_NOTIFY_COMPLETED, &requestEnded, m_shared.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &connectionChanged, m_shared.get(), MHD_OPTION_END);
    if (!m_shared->daemon)
        return refuse(QStringLiteral("libmicrohttpd did not start"));
    m_shared->deadlines = std::thread([shared = m_shared.get()] { shared->watchDeadlines(); });
    m_port = boundPort;
    return true;
}
