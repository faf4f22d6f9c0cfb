// A static library with a global, linked into the test program and into two
// modules: each copy must stay its own.
#pragma once
extern int cvtestCounter;
int cvtestCounterIncrement();
