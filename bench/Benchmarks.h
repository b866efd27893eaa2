#pragma once

int SerialBench(long baud, int rounds);
int TcpBench(int rounds);
int PortReadBench(int rounds);
