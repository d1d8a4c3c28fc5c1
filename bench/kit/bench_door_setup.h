// Puts the benchmark process in a door's place: a drop file in a scratch
// directory, standard input a pipe the caller never writes to, standard
// output a pipe drained by a child process (or /dev/null).
#pragma once

// Makes the scratch directory the current one and writes DOOR32.SYS.
void write_bench_drop_file();
// Standard input: a silent pipe (kept open). Standard output: a pipe drained
// by a child when `drain` (else /dev/null).
void attach_bench_link(bool drain);
