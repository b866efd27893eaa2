// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstddef>
#include <vector>

// A file that the command line writes figures into, opened before a run so
// that a path that cannot be written is known before anything is measured.
// "-" is standard output. A regular file, or one that does not exist yet,
// is written whole or not at all: into a temporary file beside it that
// takes its place once committed, with the old file's permissions; through
// a symbolic link, the file it names is the one replaced and the link stays.
// Anything else (a device, a FIFO, a terminal, a file reached through
// /proc such as /dev/stdout, a file with other hard links) is written
// straight through, never replaced; so is a file written as it goes
// (Writing::AsItGoes), which a run that is killed leaves with what it
// wrote. A FIFO is opened without waiting for a reader: with none, the
// open fails (lacksReader()). Every write is checked; the first failure is
// kept.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Whole: put in place at commit(); AsItGoes: written where it is.
    enum class Writing { Whole, AsItGoes };
    bool open(const QString& path, QString& failure, Writing writing = Writing::Whole);
    // The last open() failed, or a write, because the path is a FIFO that
    // nothing reads now.
    bool lacksReader() const { return m_noReader; }
    bool isOpen() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }

    void write(const char* data, std::size_t size);
    // Writes out what is buffered; false once any write failed.
    bool flush();
    // Writes out what is buffered, closes the file and, for a regular
    // file, puts it in place. False with the reason when anything failed.
    bool commit(QString& failure);

private:
    void discard();

    QString m_path;
    QString m_temporary; // the file written, for a regular file
    QString m_target;    // the file it takes the place of: the path, or where its links lead
    int m_fd = -1;
    bool m_ownsFd = false;
    int m_error = 0;        // errno of the first failure
    bool m_stalled = false; // it was that the reader took nothing for too long
    bool m_noReader = false;
    bool m_fifo = false;
    std::vector<char> m_buffer;
};
