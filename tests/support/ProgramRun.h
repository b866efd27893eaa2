// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

// The brindle program run as a user or a script runs it, with no display
// of any kind, and what it left behind.
struct ProgramRun {
    int exitStatus = -1; // -1: it crashed or did not end in time
    QString out;
    QString err;
    QJsonObject json; // standard output read as JSON, when it is

    QString describe() const {
        return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(exitStatus).arg(out, err);
    }
};

// The environment without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM.
inline QProcessEnvironment NoDisplayEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Waits for a started `process` to end (30 s at most) and collects it.
inline ProgramRun Finished(QProcess& process) {
    ProgramRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitStatus = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    run.json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    return run;
}

// The program at `path` with `arguments` and no display.
inline ProgramRun RunProgram(const QString& path, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(NoDisplayEnvironment());
    process.start(path, arguments);
    return Finished(process);
}
