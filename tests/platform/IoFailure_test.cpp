/*
 * Checks, by tables of inputs and expected results, how a failed system call becomes an error
 * code, how that code becomes a message, and when a message gets a full stop. The code is the link
 * between the first two: errno is mapped to it, and the exception built from it must give back the
 * same code and text. The cases share no state, so rows can be added in any order.
 */
#include "platform/IoFailure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ossel::platform {
namespace {

// The lock flag matters for EACCES, which gives 5 without it and 32 with it, while EAGAIN gives 32
// either way. EHOSTDOWN, 0 and -1 all end at 31.
TEST(IoFailure, ErrnoTable) {
  const struct {
    int err;
    bool lock;
    int code;
  } cases[] = {
      {ENOENT, false, 2},   {ENOTDIR, false, 3},    {ENAMETOOLONG, false, 3}, {EMFILE, false, 4},
      {ENFILE, false, 4},   {EACCES, false, 5},     {EPERM, false, 5},        {EROFS, false, 5},
      {EISDIR, false, 5},   {ENOSPC, false, 112},   {EDQUOT, false, 112},     {EIO, false, 1117},
      {EBUSY, false, 170},  {EXDEV, false, 17},     {ELOOP, false, 1921},     {EAGAIN, false, 32},
      {ETXTBSY, false, 32}, {EINVAL, false, 87},    {EAGAIN, true, 32},       {EACCES, true, 32},
      {ENOENT, true, 2},    {EHOSTDOWN, false, 31}, {0, false, 31},           {-1, false, 31},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorCodeFromErrno(c.err, c.lock), c.code) << "errno " << c.err << " lock " << c.lock;
  }
}

// Codes without a text of their own show their number, also when zero or negative. ENOSPC gives
// 112, so its message is "I/O error 112" and not the "Disk full" of 101.
TEST(IoFailure, MessagesByCode) {
  const struct {
    int code;
    const char* message;
  } cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {32, "I/O error 32"},
      {112, "I/O error 112"},
      {0, "I/O error 0"},
      {-7, "I/O error -7"},
      {1117, "I/O error 1117"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IoErrorMessage(c.code), c.message);
    const IoFailure failure(c.code);
    EXPECT_EQ(failure.Code(), c.code);
    EXPECT_EQ(failure.Message(), c.message);
    EXPECT_STREQ(failure.what(), c.message);
  }
  EXPECT_EQ(IoFailureFromErrno(ENOSPC).Code(), 112);
  EXPECT_EQ(IoFailureFromErrno(EACCES, true).Message(), "I/O error 32");
}

// The last byte decides: a full stop is added only when it is above 0x2E, and empty text stays
// empty. As a signed char 0xE1 would be negative and count as below. The "a\0" row passes its
// length because a view made from the bare literal would end at the "a".
TEST(IoFailure, FullStopRule) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"File not found", "File not found."},
      {"I/O error 32", "I/O error 32."},
      {"ends.", "ends."},   // 0x2E itself: no second full stop
      {"ends-", "ends-"},   // 0x2D is below
      {"ends/", "ends/."},  // 0x2F is above
      {"ends ", "ends "},
      {"\xE1", "\xE1."},  // bytes above 127 count as above
      {std::string_view("a\0", 2), std::string_view("a\0", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(WithFullStop(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ossel::platform
