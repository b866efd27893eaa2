// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Where a write to an output's path lands: the file at the end of its
// symbolic links, and whether the way there passes through /proc
// (/dev/stdout and the descriptors of /proc/self/fd), whose names stand for
// files already open that must be written through, never replaced.
struct OutputDestination {
    QByteArray path;
    bool throughProc = false;
    int error = 0; // a link that could not be read, or a loop of links
};
OutputDestination DestinationOf(const QByteArray& path);

// What tells two outputs' paths apart: "-" for standard output; for a file
// that exists, its device and inode, so that a symbolic link, a hard link
// and another spelling of the path are the file they name; for one that
// does not exist yet, the path its links lead to, made absolute with its
// folder's own links followed.
QString OutputIdentity(const QString& path);
