// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

int SerialBench(long baud, int rounds);
int TcpBench(int rounds);
int FleetBench(int rounds);
// A share of the fleet benchmark's blocking clients, in a process of its
// own: `blocking-clients HOST PORT...` prints their exchanges a second.
int BlockingClientsMain(int argc, char** argv);
int BusBench(int rounds);
int PortReadBench(int rounds);
int ComediBench(int rounds);
