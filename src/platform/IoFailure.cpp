// Input/output failures and the table of their codes; the contract is in IoFailure.h.
#include "platform/IoFailure.h"

#include <cerrno>

namespace ossel::platform {
namespace {

// Maps failed system calls to the platform codes that IoFailure carries, and those codes to the
// text shown. IoFailureFromErrno looks up the code and keeps the errno beside it; the constructor
// then builds the message from the code alone. Because both numbers are kept, OfDevice can judge
// by the errno when there is one.
struct ErrnoCode {
  int errnoValue;
  int code;
};

// The one table from errno to the original platform's codes. EAGAIN stands for
// a lock or lease someone else holds wherever it reaches this table; an
// interrupted call never does (it is retried, SystemCalls.h).
constexpr ErrnoCode kErrnoTable[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {ENAMETOOLONG, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},
    {ENXIO, kErrorNotReady},
    {ENODEV, kErrorNotReady},
    {ESPIPE, kErrorSeek},
    {EAGAIN, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {ENOLCK, kErrorLockTableFull},
    {EEXIST, kErrorFileExists},
    {EINVAL, kErrorInvalidParameter},
    {EPIPE, kErrorBrokenPipe},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EBUSY, kErrorBusy},
    {EFBIG, kErrorFileTooLarge},
    {EIO, kErrorIoDevice},
    {ELOOP, kErrorCantResolveName},
};

}  // namespace

int ErrorCodeFromErrno(int errnoValue, bool fromLockCall) noexcept {
  // Changes the answer only for EACCES, which the table would turn into 5; EAGAIN gives 32 either
  // way.
  if (fromLockCall && (errnoValue == EAGAIN || errnoValue == EACCES)) {
    return kErrorSharingViolation;
  }
  for (const ErrnoCode& entry : kErrnoTable) {
    if (entry.errnoValue == errnoValue) return entry.code;
  }
  return kErrorGeneralFailure;
}

std::string IoErrorMessage(int code) {
  // The table yields none of 100, 101 and 106. A full disk reported through errno has code 112 and
  // so reads "I/O error 112", not "Disk full".
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

std::string WithFullStop(std::string_view message) {
  std::string out(message);
  // Without the cast, a last byte above 127 would be negative where char is signed and would get
  // no full stop. "I/O error 32" ends in 0x32 and gets one; a text ending in "!" (0x21) stays as
  // it is.
  if (!out.empty() && static_cast<unsigned char>(out.back()) > 0x2E) out.push_back('.');
  return out;
}

IoFailure::IoFailure(int code, int errnoValue)
    : code_(code), errno_(errnoValue), message_(IoErrorMessage(code)) {}

bool IoFailure::OfDevice() const noexcept {
  if (errno_ != 0) return errno_ == EIO || errno_ == ENOSPC || errno_ == EDQUOT;
  return code_ == kErrorIoDevice || code_ == kErrorDiskFull;
}

IoFailure IoFailureFromErrno(int errnoValue, bool fromLockCall) {
  return IoFailure(ErrorCodeFromErrno(errnoValue, fromLockCall), errnoValue);
}

}  // namespace ossel::platform
