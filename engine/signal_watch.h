#pragma once

#include "unique_fd.h"

#include <signal.h>

#include <initializer_list>

// Signals read from a descriptor instead of handled in a handler: blocked in the calling
// thread from construction on (so make it before any other thread, which inherits the mask)
// and read from a signalfd, until destruction restores the mask. A signal whoever started the
// program made ignored stays ignored (nohup): blocked, it would reach the descriptor regardless.
class TSignalWatch {
public:
  explicit TSignalWatch(std::initializer_list<int> watched);  // throws std::runtime_error
  ~TSignalWatch();
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;

  int Fd() const { return FFd.Get(); }  // readable while a signal waits; non-blocking
  int Read();                           // the next signal waiting, or 0 when none

private:
  sigset_t FSet{}, FOldMask{};
  TUniqueFd FFd;
};
