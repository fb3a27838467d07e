// A seam for tests of I/O failures, as careful stores test theirs: once armed, the n-th counted
// write of this process fails, and so does every counted write after it, until the seam is
// disarmed (a disk that filled up and stays full until space is given back).
//
// Two kinds of write count, in one sequence: database writes (each write, flush and truncate the
// SQLite file layer makes through the fault-injecting layer a test installs) and record files
// (Trash records, and each file written by write_file_durably: keys, the port file). Nothing else
// asks.
// Disarmed, which is every run of the program, asking is one relaxed atomic load.
#pragma once

#include <cerrno>
#include <cstdint>

namespace brisvale::platform {

enum class WriteKind { Database, Record };

// From the `fail_from`-th counted write on (1-based, counted from this call), every counted write
// fails with `error` (an errno value; database writes map it to SQLite's own codes).
void arm_write_faults(uint64_t fail_from, int error = ENOSPC);
void disarm_write_faults();

// How many counted writes were asked about since the last arm_write_faults, failed or not.
uint64_t counted_writes();

// Asked by a write path before it writes: 0 when the write may go ahead, else the errno it must
// fail with. Counts the write when armed.
int injected_write_fault(WriteKind kind);

}  // namespace brisvale::platform
