// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OptionReading.h"
#include "RunOptions.h"

#include <QCommandLineOption>
#include <QList>

// Whether a host with blanks in it is taken (and then not found), as the
// window's host box takes it, or refused as no target.
enum class HostBlanks { Refused, Kept };

// "HOST", "HOST:PORT", "[V6]:PORT" or a bare IPv6 address, as a target;
// the port is `defaultPort` where none is given. Nothing for a text that is
// none of those.
std::optional<TcpTarget> ParseTarget(const QString& text, std::uint16_t defaultPort,
                                     HostBlanks blanks = HostBlanks::Refused);

// The options of a run of many Modbus/TCP targets: --target, --targets,
// --connections, --in-flight and --per-target.
QList<QCommandLineOption> FleetOptions();

// Reads --host (HOST or HOST:PORT) and --port, or the targets of --target
// and --targets, into `options.targets`, with the connections and requests
// in flight. At least one target is needed.
OptionCheck ReadTargets(const QCommandLineParser& parser, RunOptions& options);
// Reads --host as HOST or HOST:PORT, and --port, into options.host and
// options.port: the tests of one module.
OptionCheck ReadHostAndPort(const QCommandLineParser& parser, RunOptions& options);
// --host and --port.
QList<QCommandLineOption> HostAndPortOptions();
