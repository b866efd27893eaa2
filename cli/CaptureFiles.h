// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OutputFile.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// Where a capture's pcap goes, as it is made: one file (or standard
// output, a FIFO, a device) written as the run goes, so that a run that
// is killed leaves what was written; or, with a limit, a ring of files of
// about that size each, as tcpdump's -C and -W make: NAME is the newest,
// NAME.1 the one before it, up to NAME.(COUNT-1), the oldest. When the
// newest is full, each older one takes the next name, the oldest is gone,
// and a new NAME begins, with the capture's header. Only records whole
// are written out, so that what a file holds is a pcap up to its last
// flush. One thread uses it.
class CaptureFiles {
public:
    // `limit`: the bytes of a file of the ring, 0 for one file; `count`:
    // the files of the ring.
    CaptureFiles(const QString& path, std::uint64_t limit, int count);

    // Before the run: opens NAME, and for a ring removes the older files
    // an earlier run left under its names, which this one would mix with.
    bool open(QString& failure);
    // The capture's header, which each file begins with.
    void begin(const char* bytes, std::size_t size);
    // One record, whole.
    void record(const char* bytes, std::size_t size);
    // Writes out what was given.
    void flush();
    // Writes out the rest and closes; false with why when anything failed.
    bool close(QString& failure);

    const QString& path() const { return m_path; }
    // The name of the ring's file `age` turns before the newest (0: NAME).
    QString ringName(int age) const;

private:
    bool turn();

    QString m_path;
    QString m_ringPath; // where NAME's links lead, for the ring's names
    std::uint64_t m_limit;
    int m_count;
    OutputFile m_file;
    QByteArray m_header;
    std::uint64_t m_written = 0; // bytes in the newest file
    bool m_hasRecord = false;    // the newest file has a record
    QString m_failure;           // the first
};
