// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/TickCounter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// `brindle run ARGS --json` as a script runs it, the program itself in a
// process of its own; its rate in msg/sec, or -1 when it failed.
inline double HeadlessRate(QStringList arguments) {
    QProcess brindle;
    brindle.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No progress line: a terminal may be standard error.
    arguments << QStringLiteral("--quiet");
    brindle.start(QStringLiteral(BRINDLE_APP_PATH),
                  QStringList{QStringLiteral("run")} + arguments << QStringLiteral("--json"));
    if (!brindle.waitForFinished(60000) || brindle.exitCode() != 0)
        return -1;
    const QJsonObject report = QJsonDocument::fromJson(brindle.readAllStandardOutput()).object();
    return report.value(QLatin1String("rate")).toDouble(-1);
}

// The peak resident memory of `brindle run ARGS` in KiB, as the kernel
// tells it when the process ends; -1 when it could not be run.
inline double HeadlessPeakKb(const QStringList& arguments) {
    std::vector<QByteArray> words{QByteArray(BRINDLE_APP_PATH), QByteArray("run")};
    for (const QString& argument : arguments + QStringList{QStringLiteral("--quiet")})
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return -1;
    return static_cast<double>(usage.ru_maxrss);
}

// Milliseconds from starting `brindle run socket` to its first request on
// a listening socket of our own on 127.0.0.1: the process started, its
// libraries loaded, the command line read, the connection made.
inline double HeadlessStartupMs() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    MonotonicNanoClock clock;
    QProcess brindle;
    // It tells that the peer closed the connection; that is all it has to say.
    brindle.setStandardErrorFile(QProcess::nullDevice());
    const std::uint64_t start = clock.nowNs();
    brindle.start(QStringLiteral(BRINDLE_APP_PATH),
                  {QStringLiteral("run"), QStringLiteral("socket"), QStringLiteral("--host"),
                   QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                   QString::number(ntohs(address.sin_port)), QStringLiteral("--duration"),
                   QStringLiteral("1ms"), QStringLiteral("--timeout"), QStringLiteral("100ms")});
    double ms = -1;
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char request[12];
    std::size_t got = 0;
    while (peer >= 0 && got < sizeof request) {
        const ssize_t n = ::recv(peer, request + got, sizeof request - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got == sizeof request)
        ms = static_cast<double>(clock.nowNs() - start) / 1e6;
    if (peer >= 0)
        ::close(peer);
    ::close(listener);
    brindle.waitForFinished(10000);
    return ms;
}
