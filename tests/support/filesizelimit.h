#pragma once

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace qrd::test {

#ifdef _WIN32
// Windows has no per-process limit on a file's size: the tests of a full disk run elsewhere.
inline constexpr bool kHasFileSizeLimit = false;
class FileSizeLimit {
  public:
    explicit FileSizeLimit(unsigned long long) {}
    bool set() const { return false; }
};
#else
inline constexpr bool kHasFileSizeLimit = true;

// A file system that takes no more than `bytes` more bytes in any one file, as a full disk
// does; the signal the system sends on passing the limit is ignored so that the write fails.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return set_; }

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool set_ = false;
};
#endif

}  // namespace qrd::test
