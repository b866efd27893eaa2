// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated module's connections, seen from the socket it accepted.
#include "TcpModule.h"

#include <QTest>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class TestSim : public QObject {
    Q_OBJECT

private slots:
    // Nagle's algorithm off on every connection: a reply to a pipelined
    // request leaves when it is written, not once the reply before it was
    // acknowledged.
    void acceptedConnectionsSendAtOnce() {
        SimOptions options;
        TcpModule module(FaultMode::None, 0);
        std::string bound, error;
        QVERIFY2(module.listen(options, "0", bound, error), error.c_str());
        const auto colon = bound.rfind(':');
        QVERIFY(colon != std::string::npos);

        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(client >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(bound.substr(colon + 1))));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        pollfd waiting{module.listenFd(), POLLIN, 0};
        QCOMPARE(::poll(&waiting, 1, 30'000), 1);
        const int accepted = module.onListenReadable();
        QVERIFY(accepted >= 0);

        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        QCOMPARE(::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        QVERIFY(noDelay != 0);
        ::close(client);
    }
};

QTEST_APPLESS_MAIN(TestSim)
#include "tst_sim.moc"
