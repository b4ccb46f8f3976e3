#pragma once

// The hour-long run on the system world: the real program at its own 30-second pace, with Codex
// reaching the threshold and resetting in every stretch, one peer misbehaving for a while and the
// Claude window gone for a while; at the quiet end of every stretch, what the program holds is
// sampled from outside (descriptors, children, threads, resident memory, and the processor time
// it and its reaped children, the runs of the codex tool, used).
//
// Every later sample must show the first one's descriptors, children and threads, and resident
// memory within 2 MiB of the second one's (the first stretch still warms up).

#include "soak_options.hpp"

namespace perivane::soak {

// True when nothing grew, the program kept cycling and nothing was left running.
bool runSoak(const SoakOptions& options);

}  // namespace perivane::soak
