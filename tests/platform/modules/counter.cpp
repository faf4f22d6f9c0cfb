/*
 * Holds one int, zero at the start, and returns it after incrementing.
 */
#include "counter.h"
int cvtestCounter = 0;
int cvtestCounterIncrement() { return ++cvtestCounter; }
