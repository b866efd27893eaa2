// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ProgramRun.h"
#include "WaitUntil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <functional>

// A program started with no display whose output is read as it comes, for
// a test that acts on a run once the run has got somewhere (stops it, takes
// its device away): it waits for the line that says the run got there,
// never for a time that a slow machine may not keep.
class WatchedProgram {
public:
    // `inChild`, if given, runs in the child before the program starts.
    WatchedProgram(const QString& path, const QStringList& arguments,
                   const std::function<void()>& inChild = {}) {
        m_process.setProcessEnvironment(NoDisplayEnvironment());
        if (inChild)
            m_process.setChildProcessModifier(inChild);
        m_process.start(path, arguments);
    }
    bool started() { return m_process.waitForStarted(); }
    qint64 pid() const { return m_process.processId(); }
    // Sends `number` to the program, if it still runs (never to a pid of
    // 0, which would be the test's own group).
    void signal(int number) {
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(static_cast<pid_t>(pid), number);
    }

    // Waits until a line on standard output (or error) that was not looked
    // at yet satisfies `holds`: false when the program ended, or `ms` went
    // by, first. The lines looked at stay in the output.
    template <typename Holds> bool waitForLine(Holds holds, int ms = 60000) {
        return waitIn(m_out, m_outLooked, QProcess::StandardOutput, holds, ms);
    }
    template <typename Holds> bool waitForErrorLine(Holds holds, int ms = 60000) {
        return waitIn(m_err, m_errLooked, QProcess::StandardError, holds, ms);
    }

    // Waits for a --json-lines interval line that satisfies `holds`; the
    // interval it read is in `seen`.
    template <typename Holds>
    bool waitForInterval(Holds holds, QJsonObject* seen = nullptr, int ms = 60000) {
        return waitForLine(
            [&](const QByteArray& line) {
                const QJsonObject interval = QJsonDocument::fromJson(line).object();
                if (interval.value(u"type").toString() != u"interval" || !holds(interval))
                    return false;
                if (seen)
                    *seen = interval;
                return true;
            },
            ms);
    }
    // Waits for an interval in which something was measured: a reply, or
    // a request that timed out.
    bool waitForMeasuring(QJsonObject* seen = nullptr, int ms = 60000) {
        return waitForInterval(
            [](const QJsonObject& interval) {
                return interval.value(u"exchanges").toDouble() +
                           interval.value(u"timeouts").toDouble() >
                       0;
            },
            seen, ms);
    }

    // What it wrote so far, for a failure's message (it may still run).
    QString seen() const {
        return QStringLiteral("stdout so far: %1\nstderr so far: %2")
            .arg(QString::fromLocal8Bit(m_out), QString::fromLocal8Bit(m_err));
    }

    // Waits for the program to end (30 s at most) and collects it, with the
    // output read so far; the JSON of a --json-lines run is its last line.
    ProgramRun finish() {
        ProgramRun run;
        // (Its end may have been seen already, while waiting for a line.)
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished();
        } else if (m_process.exitStatus() == QProcess::NormalExit) {
            run.exitStatus = m_process.exitCode();
        }
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        run.out = QString::fromLocal8Bit(m_out);
        run.err = QString::fromLocal8Bit(m_err);
        run.json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        if (run.json.isEmpty()) {
            const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (!lines.isEmpty())
                run.json = QJsonDocument::fromJson(lines.last().toUtf8()).object();
        }
        return run;
    }

private:
    template <typename Holds>
    bool waitIn(QByteArray& text, qsizetype& looked, QProcess::ProcessChannel channel, Holds& holds,
                int ms) {
        bool held = false;
        WaitUntil(
            [&] {
                m_process.setReadChannel(channel);
                text += m_process.readAll();
                for (qsizetype end; !held && (end = text.indexOf('\n', looked)) >= 0;
                     looked = end + 1)
                    held = holds(text.mid(looked, end - looked));
                return held || m_process.state() == QProcess::NotRunning;
            },
            ms);
        return held;
    }

    QProcess m_process;
    QByteArray m_out, m_err;
    qsizetype m_outLooked = 0, m_errLooked = 0;
};
