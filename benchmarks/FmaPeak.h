#pragma once

/** The machine's measured multiply-add throughput with lanes-wide fused multiply-adds (4, 8 or
    16 on x86-64), in multiply-adds per nanosecond on one core; 0 where the CPU or the build
    cannot run them. */
double measureFmaPeak (int lanes);
