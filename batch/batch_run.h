#pragma once

#include "batch_arguments.h"

// Converts the files a --encode or --decode command line names, through the engine, and
// returns the exit status: 0 every file converted, 1 some failed, 2 an output folder that
// does not exist, 128 + the signal when SIGHUP, SIGINT, SIGQUIT or SIGTERM stopped the run.
// SIGTSTP suspends the run (its tool too) and this process, SIGUSR1 pauses and resumes the run.
int RunBatch(const TBatchArguments& arguments);
