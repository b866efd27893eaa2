#pragma once

#include <QByteArray>
#include <cstdint>

// The window's one record of the current or last measurement, shared by
// every test. Values persist from one run to the next; each test sets the
// fields it uses.
struct TestState {
    QByteArray Request;         // request frame written for every exchange
    QByteArray Reply;           // expected reply; only its length is used
    std::int16_t ReplyLen = 0;  // length of Reply, kept by the socket test
    std::int32_t Count = 0;     // exchanges completed in the current or last run
    std::int32_t Ticks = 0;     // elapsed ms of the last reported run
    std::int32_t StartTick = 0; // tick counter when the run started
    std::int32_t EndTick = 0;   // StartTick + MeasureWindowMs
    std::uint8_t Connected = 0; // 1 once the socket test's connection stands
};

inline constexpr std::int32_t MeasureWindowMs = 5000;
