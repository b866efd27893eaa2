#pragma once

int SerialBench(long baud, int rounds);
