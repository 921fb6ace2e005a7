#pragma once

// A named pipe that delivers the first part of a file and then nothing more while the object
// lives. A tool reading its source from it converts that part and waits for the rest, so a
// test can stop it in the middle of its work however fast the machine is.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class THeldFifo {
public:
  // fraction: how much of source (by bytes, from its start) the pipe delivers.
  THeldFifo(std::string path, const std::string& source, double fraction) : FPath(std::move(path)) {
    std::ifstream in(source, std::ios::binary);
    FData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (FData.empty()) throw std::runtime_error("cannot read " + source);
    FData.resize(static_cast<size_t>(static_cast<double>(FData.size()) * fraction));
    if (::mkfifo(FPath.c_str(), 0600) != 0) throw std::runtime_error("cannot make the pipe " + FPath);
    // Opened for reading and writing: the open never waits for the tool, and a tool that goes
    // away early leaves a reader behind, so no write here raises SIGPIPE.
    FFd = ::open(FPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0 || ::pipe2(FWake, O_CLOEXEC) != 0) throw std::runtime_error("cannot open the pipe " + FPath);
    FWriter = std::thread([this] { Feed(); });
  }
  ~THeldFifo() {
    (void)!::write(FWake[1], "x", 1);
    FWriter.join();
    ::close(FWake[0]);
    ::close(FWake[1]);
    ::close(FFd);
    ::unlink(FPath.c_str());
  }
  THeldFifo(const THeldFifo&) = delete;
  THeldFifo& operator=(const THeldFifo&) = delete;

  const std::string& Path() const { return FPath; }

private:
  void Feed() {
    size_t done = 0;
    for (;;) {
      pollfd fds[2] = {{FWake[0], POLLIN, 0}, {FFd, static_cast<short>(done < FData.size() ? POLLOUT : 0), 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      if ((fds[1].revents & POLLOUT) != 0) {
        const ssize_t written = ::write(FFd, FData.data() + done, FData.size() - done);
        if (written > 0) done += static_cast<size_t>(written);
      }
    }
  }

  std::string FPath;
  std::vector<char> FData;
  int FFd = -1;
  int FWake[2] = {-1, -1};
  std::thread FWriter;
};
