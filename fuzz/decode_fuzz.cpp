// The host's decoding of any bytes as a file: libav reads them, and the
// reader's own part (placing a later start, passing over damaged packets,
// resampling parts at other rates, mixing down any layout) must hold
// whatever comes out, at one rate throughout.
//
// Input: the first byte picks a start of 0, 0.7, 1.4 or 2.1 seconds; the
// whole input is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A file in memory, read by its name as any file is.
  const int fd = memfd_create("decode-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  try {
    vrem::host::FileReader reader(path, size ? data[0] % 4 * 0.7 : 0);
    const int rate = reader.SampleRate();
    vrem::host::AudioWindow window(reader, 0);
    // Up to a minute at the highest common rates: what a few kilobytes hold.
    for (std::int64_t at = 0; at < 60 * 192000 && !window.EndsBefore(at); at += 4096) {
      window.BlockAt(at);
      window.Forget(at);
    }
    if (reader.SampleRate() != rate) std::abort();
  } catch (const std::runtime_error&) {
    // A file that cannot be read or decoded says so: what users see.
  }
  close(fd);
  return 0;
}
