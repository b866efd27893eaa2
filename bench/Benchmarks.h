// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

int SerialBench(long baud, int rounds);
int TcpBench(int rounds);
int FleetBench(int rounds);
int BusBench(int rounds);
int PortReadBench(int rounds);
int ComediBench(int rounds);
