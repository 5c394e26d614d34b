// The standard streams, made sure of before the program opens anything.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kelti {

// A program started with descriptor 0, 1 or 2 closed (some launchers start one so) would
// give that number to the next file it opens, a scan's pipe or a socket, which every write
// to that stream would then reach, and which a child's set-up that points its streams
// elsewhere would overwrite. Each one closed is opened onto /dev/null. First thing in main.
inline void open_closed_standard_streams() {
#ifndef _WIN32
  for (int stream = 0; stream <= 2; ++stream) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number, which is this one: those below it are open by now.
    const int opened = ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
    if (opened != stream && opened >= 0)
      ::close(opened);
  }
#endif
}

}  // namespace kelti
