// Input/output failures of the program.
//
// A failing file operation raises one exception type, IoFailure, which carries
// the error code the program's original platform (Windows) would have given, so
// that the message the user sees is the one the program has always shown:
// "File not found", "File access denied", "I/O error 32" and so on. POSIX errno
// values are turned into those codes by one table (IoFailure.cpp).
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace ossel::platform {

// Error codes of the original platform that the program meets.
inline constexpr int kErrorFileNotFound = 2;        // ENOENT; a name without a native form
inline constexpr int kErrorPathNotFound = 3;        // ENOTDIR, ENAMETOOLONG
inline constexpr int kErrorTooManyOpenFiles = 4;    // EMFILE, ENFILE
inline constexpr int kErrorAccessDenied = 5;        // EACCES, EPERM, EROFS, EISDIR; refusals
inline constexpr int kErrorInvalidHandle = 6;       // EBADF
inline constexpr int kErrorNotEnoughMemory = 8;     // ENOMEM
inline constexpr int kErrorNotSameDevice = 17;      // EXDEV
inline constexpr int kErrorNotReady = 21;           // ENXIO, ENODEV
inline constexpr int kErrorSeek = 25;               // ESPIPE
inline constexpr int kErrorGeneralFailure = 31;     // every errno the table does not name
inline constexpr int kErrorSharingViolation = 32;   // a lock held by someone else, ETXTBSY
inline constexpr int kErrorLockTableFull = 36;      // ENOLCK
inline constexpr int kErrorFileExists = 80;         // EEXIST
inline constexpr int kErrorInvalidParameter = 87;   // EINVAL
inline constexpr int kErrorBrokenPipe = 109;        // EPIPE
inline constexpr int kErrorDiskFull = 112;          // ENOSPC, EDQUOT
inline constexpr int kErrorDirNotEmpty = 145;       // ENOTEMPTY
inline constexpr int kErrorBusy = 170;              // EBUSY (a mount point, for one)
inline constexpr int kErrorFileTooLarge = 223;      // EFBIG
inline constexpr int kErrorIoDevice = 1117;         // EIO
inline constexpr int kErrorCantResolveName = 1921;  // ELOOP

// The original platform's error code for an errno value. With fromLockCall the
// errno comes from a lock request, where EAGAIN and EACCES mean that someone
// else holds a conflicting lock (code 32). Never fails: unknown values give 31.
[[nodiscard]] int ErrorCodeFromErrno(int errnoValue, bool fromLockCall = false) noexcept;

// The message of an error code, in English: "File not found" (2), "Invalid
// filename" (3), "Too many open files" (4), "File access denied" (5), "Read
// beyond end of file" (100), "Disk full" (101), "Invalid numeric input" (106),
// otherwise "I/O error " and the code in decimal.
[[nodiscard]] std::string IoErrorMessage(int code);

// The message as the failure box shows it: a full stop appended when the message
// is not empty and its last byte is above the full stop (0x2E).
[[nodiscard]] std::string WithFullStop(std::string_view message);

// An input/output failure with the original platform's error code, the errno it came
// from (0 when none did) and, once the run knows it, a detail: the step that failed and
// its cause, in words (Windows-1250), for the messages that tell more than the code.
class IoFailure : public std::exception {
 public:
  explicit IoFailure(int code, int errnoValue = 0);

  // The original platform's error code.
  [[nodiscard]] int Code() const noexcept { return code_; }
  // The errno the failure came from, or 0.
  [[nodiscard]] int Errno() const noexcept { return errno_; }
  // Whether the failure is one of the device itself (an I/O error, a full disk or quota),
  // which no other file of a run could escape, rather than an obstacle of one file.
  [[nodiscard]] bool OfDevice() const noexcept;
  // The step and its cause, or empty.
  [[nodiscard]] const std::string& Detail() const noexcept { return detail_; }
  void SetDetail(std::string detail) noexcept { detail_ = std::move(detail); }
  // IoErrorMessage(Code()), without the full stop.
  [[nodiscard]] const std::string& Message() const noexcept { return message_; }
  // The same message as a C string.
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  int code_;
  int errno_;
  std::string message_;
  std::string detail_;
};

// An IoFailure for an errno value, through ErrorCodeFromErrno.
[[nodiscard]] IoFailure IoFailureFromErrno(int errnoValue, bool fromLockCall = false);

}  // namespace ossel::platform
