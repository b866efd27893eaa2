// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunOptions.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What a configuration file of `brindle serve` says, in TOML: each key at
// the top is an option of the command by its long name, its value the
// option's ("interval = \"10s\"", "in-flight = 2", "reconnect-after = 3",
// "listen = \"127.0.0.1:9782\""; true for an option without a value), and
// each [[target]] table a target, its `address` (HOST[:PORT]), the
// `units` behind it ("1-4", or a number), and its own `function` (a read)
// and `in-flight` if it has them. The options are read as the
// command line's are, so that each is checked in one place; the command
// line's come after them and win.
struct ServeConfig {
    QStringList words; // the options, as command-line words
    std::vector<RunOptions::TargetLine> targets;
};

// The configuration in `path`, or why it cannot be taken: the file and line,
// and the reason. `known` are the options a configuration may give, each
// with whether it takes a value.
std::optional<ServeConfig> ReadServeConfig(const QString& path, const QMap<QString, bool>& known,
                                           QString& error);
