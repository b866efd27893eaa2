// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/netdio/NetDioApi.h"

#include <QStringList>
#include <functional>

// A module library that records each call with its arguments and returns
// scripted statuses.
class RecordingNetDio final : public NetDioApi {
public:
    std::int32_t openStatus = Ok;
    std::int32_t connectStatus = Ok;
    int failingRead = -1;         // index of the read that fails, -1: none
    int exceptionRead = -1;       // index of the request answered by exception 2, -1: none
    std::function<void()> onRead; // runs inside every read
    QStringList calls; // "Open", "Connect HOST PORT T1 T2 T3", "ReadCoil HOST 1 1 8", ...
    int reads = 0;

    std::int32_t NETDIO_Open() override {
        calls << QStringLiteral("Open");
        return openStatus;
    }
    std::int32_t NETDIO_Connect(const char* host, std::int16_t port, std::int32_t a, std::int32_t b,
                                std::int32_t c) override {
        calls << QStringLiteral("Connect %1 %2 %3 %4 %5")
                     .arg(QString::fromLocal8Bit(host))
                     .arg(port)
                     .arg(a)
                     .arg(b)
                     .arg(c);
        return connectStatus;
    }
    std::int32_t NETDIO_ReadCoil(const char* host, std::int16_t unit, std::int16_t first,
                                 std::int16_t count, std::uint8_t* buffer) override {
        calls << QStringLiteral("ReadCoil %1 %2 %3 %4")
                     .arg(QString::fromLocal8Bit(host))
                     .arg(unit)
                     .arg(first)
                     .arg(count);
        // ReadCoil and Request draw from this one counter, so failingRead and exceptionRead number
        // both kinds of call together, from 0. With a coil read first and a request second, the
        // request has index 1. The counter moves on before the hook runs, so onRead sees a count
        // that already includes the current read.
        const int index = reads++;
        if (onRead)
            onRead();
        // A null buffer wins over failingRead, but the call has been recorded and counted by then.
        if (!buffer)
            return NoBuffer;
        // One byte is written whatever count asks for, and also when the read is scripted to fail.
        buffer[0] = 1;
        return index == failingRead ? ReadFailed : Ok;
    }
    std::int32_t NETDIO_Request(const char* host, const ModbusRequest& request,
                                std::uint8_t& exceptionCode) override {
        calls << QStringLiteral("Request %1 %2 %3 %4 %5")
                     .arg(QString::fromLocal8Bit(host))
                     .arg(request.unit)
                     .arg(request.function)
                     .arg(request.start)
                     .arg(request.quantity);
        const int index = reads++;
        if (onRead)
            onRead();
        exceptionCode = 2;
        // The exception code is filled in for every outcome, so the status alone tells whether it
        // applies. If both indexes name the same request, failingRead wins.
        return index == failingRead ? ReadFailed : index == exceptionRead ? ModbusException : Ok;
    }
    void NETDIO_Disconnect() override { calls << QStringLiteral("Disconnect"); }
    void NETDIO_Close() override { calls << QStringLiteral("Close"); }

    // The calls with each run of identical reads folded into "ReadCoil ... xN".
    QStringList folded() const {
        // Only neighbouring ReadCoil entries with identical text are merged; Request entries stay
        // one by one. Open, three equal reads and Close become three entries, the middle one
        // ending in " x3".
        QStringList out;
        for (const QString& c : calls) {
            if (!out.isEmpty() && c.startsWith(QLatin1String("ReadCoil"))) {
                QString& last = out.last();
                if (last == c) {
                    last = c + QStringLiteral(" x2");
                    continue;
                }
                // The " x" after the full text keeps a read of 1 coil from matching a folded read
                // of 16.
                if (last.startsWith(c + QStringLiteral(" x"))) {
                    // Skipping the text and the two characters of " x" leaves the number, so "x2"
                    // gives 2 and is rewritten as "x3".
                    const int n = last.mid(c.size() + 2).toInt();
                    last = c + QStringLiteral(" x%1").arg(n + 1);
                    continue;
                }
            }
            out << c;
        }
        return out;
    }
};
