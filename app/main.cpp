// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppOptions.h"
#include "cli/CliProgram.h"
#include "cli/CommandLine.h"
#include "cli/StandardStreams.h"
#include "settings/Constants.h"
#include "window/WindowProgram.h"

#include <QCoreApplication>
#include <csignal>

int main(int argc, char** argv) {
    // A peer that closes its end must end a test with a message, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    HoldClosedStandardStreams();

    // `run` and `list` need no window and no display.
    if (argc > 1 && IsCliCommand(QString::fromLocal8Bit(argv[1])))
        return RunCliProgram(argc, argv);

    AppOptions options;
    {
        // The command line is read before the window toolkit starts, so that
        // --help and option errors need no display.
        QCoreApplication reader(argc, argv);
        QCoreApplication::setApplicationName(AppName);
        if (const auto exitStatus = ParseAppOptions(QCoreApplication::arguments(), options))
            return FinishStandardOutput(*exitStatus);
    }

    FormOptions formOptions;
    formOptions.com1 = options.com1;
    formOptions.com2 = options.com2;
    formOptions.keepLatency = options.keepLatency;
    if (!options.host.isEmpty())
        formOptions.host = options.host;
    if (!options.port.isEmpty())
        formOptions.port = options.port;
    return RunWindowProgram(argc, argv, formOptions);
}
