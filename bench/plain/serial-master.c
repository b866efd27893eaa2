// SPDX-License-Identifier: GPL-3.0-or-later
// The plainest master of an ASCII module on a serial line, for the
// benchmark to measure brindle beside: "$016\r" written, the reply read up
// to its "\r" with blocking reads, again and again for SECONDS at BAUD 8N1,
// and the exchanges a second printed.
// Usage: serial-master DEVICE BAUD SECONDS
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double since(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: serial-master DEVICE BAUD SECONDS\n");
        return 64;
    }
    const int line = open(argv[1], O_RDWR | O_NOCTTY);
    if (line < 0) {
        perror(argv[1]);
        return 1;
    }
    struct termios settings;
    tcgetattr(line, &settings);
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    const speed_t speed = strtoul(argv[2], NULL, 10) == 9600 ? B9600 : B115200;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (tcsetattr(line, TCSANOW, &settings) != 0) {
        perror("tcsetattr");
        return 1;
    }
    tcflush(line, TCIOFLUSH);
    const double seconds = strtod(argv[3], NULL);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long exchanges = 0;
    char reply[64];
    do {
        if (write(line, "$016\r", 5) != 5) {
            perror("write");
            return 1;
        }
        for (size_t got = 0;;) {
            const ssize_t n = read(line, reply + got, sizeof reply - got);
            if (n <= 0) {
                perror("read");
                return 1;
            }
            got += (size_t)n;
            if (reply[got - 1] == '\r' || got == sizeof reply)
                break;
        }
        ++exchanges;
    } while (since(&start) < seconds);
    printf("%.1f\n", (double)exchanges / since(&start));
    close(line);
    return 0;
}
