// SPDX-License-Identifier: GPL-3.0-or-later
// The plainest client of a comedi board's digital port, for the benchmark
// to measure brindle beside: comedi_dio_bitfield2 in a loop for SECONDS,
// the clock read once every 1024 reads, and the reads a second printed.
// Usage: comedi-loop DEVICE SUBDEVICE SECONDS
#include <comedilib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: comedi-loop DEVICE SUBDEVICE SECONDS\n");
        return 64;
    }
    comedi_t* board = comedi_open(argv[1]);
    if (!board) {
        comedi_perror(argv[1]);
        return 1;
    }
    const unsigned subdevice = (unsigned)strtoul(argv[2], NULL, 10);
    const double seconds = strtod(argv[3], NULL);
    struct timespec start;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long reads = 0;
    unsigned int bits = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 1024; ++i)
            if (comedi_dio_bitfield2(board, subdevice, 0, &bits, 0) < 0) {
                comedi_perror("comedi_dio_bitfield2");
                return 1;
            }
        reads += 1024;
        clock_gettime(CLOCK_MONOTONIC, &now);
        elapsed = (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
    } while (elapsed < seconds);
    printf("%.0f\n", (double)reads / elapsed);
    comedi_close(board);
    return 0;
}
