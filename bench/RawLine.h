// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// `device` opened as the simplest master opens a line: raw, nothing
// waiting in either direction, at `speed` (a B constant) unless it is 0.
// The descriptor, or -1.
inline int OpenRawLine(const QString& device, speed_t speed = 0) {
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    if (speed)
        ::cfsetspeed(&tio, speed);
    ::tcsetattr(fd, TCSANOW, &tio);
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}
