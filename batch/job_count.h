#pragma once

// How many files quellivo-batch converts at once when --jobs is auto.

// The cores this process may run on (its affinity mask, as taskset or a container's cpuset
// set it), at least 1.
int UsableCores();

// How many cores one job of a route keeps busy on its own, given `cores`: most routes run one
// encoding thread beside the decoder's (about one core), while x264 and libvpx thread their
// own way and use up to several.
int CoresPerJob(int tabIndex, int formatIndex, int cores);

// As many jobs as fill `cores` without running more threads than cores, never more than there
// are files, at least 1.
int JobCount(int tabIndex, int formatIndex, int files, int cores);

// --jobs auto: JobCount on the usable cores.
int AutoJobCount(int tabIndex, int formatIndex, int files);
