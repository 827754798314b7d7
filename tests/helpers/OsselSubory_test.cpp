/*
 * Checks how texts are fitted to a column width, how times go into a 32-bit DOS date and back, and
 * how one file's date is handed to another on disk. Packed builds the expected dates apart from
 * the code under test, and the file tests look for the same cut to even seconds. Create gives
 * files known bytes, mode and times in the test's own temporary folder, CopyFileDate runs, and
 * FactsOf reads back the result. The time zone belongs to the whole process, so a test that needs
 * a certain one holds a ScopedTimeZone first.
 */
#include "helpers/OsselSubory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "platform/LocalTime.h"

namespace ossel {
namespace {

// ---------------------------------------------------------------------------
// FitToWidth

TEST(FitToWidth, Table) {
  const std::string name17 = "C:\\Web\\index.htm.";  // 17 characters
  const std::string name41 = "abcdefghijklmnopqrstuvwxyz0123456789ABCDE";
  ASSERT_EQ(name17.size(), 17u);
  ASSERT_EQ(name41.size(), 41u);
  // A longer text keeps its first three bytes and its last width - 6 around the dots: name41 at 40
  // gives 3 + 3 + 34. At width 6 and below no tail is left, and "ab" at 1 even comes out wider
  // than asked. Padding stops at 106 spaces, so "abc" ends at 109 characters for widths 109, 110
  // and 200 alike.
  const struct {
    std::string text;
    int width;
    std::string result;
  } cases[] = {
      {name17, 40, name17 + std::string(23, ' ')},
      {name41, 40, "abc..." + name41.substr(7)},
      {name41.substr(0, 40), 40, name41.substr(0, 40)},
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghij", 9, "abc...hij"},
      {"abcdefghij", 7, "abc...j"},
      {"abcdefghij", 6, "abc..."},
      {"abcdefghij", 5, "abc..."},
      {"abcdefghij", 0, "abc..."},
      {"ab", 1, "ab..."},
      {"a", 0, "a..."},
      {"", 40, std::string(40, ' ')},
      {"", 0, ""},
      {"abc", 200, "abc" + std::string(106, ' ')},
      {"abc", 109, "abc" + std::string(106, ' ')},
      {"abc", 110, "abc" + std::string(106, ' ')},
      {"", 255, std::string(106, ' ')},
      {std::string(300, 'x'), 255, "xxx..." + std::string(249, 'x')},
      {std::string("\xE1\x9E\0\xFF"
                   "defgh",
                   9),
       8, std::string("\xE1\x9E\0...gh", 8)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitToWidth(c.text, static_cast<std::uint8_t>(c.width)), c.result)
        << "«" << c.text << "» at " << c.width;
  }
}

// A name is fitted by its letters: a multi-byte letter counts once and is never cut, and a
// byte of no valid sequence counts as one letter of its own.
TEST(FitNameToWidth, Table) {
  const std::string cyrillic = "Привет.html";  // 11 letters, 17 bytes
  const std::string long49 = "ďalšie/čítanie/Привет/日本語/" + std::string(17, 'x') + "😀.html";
  // Padding counts letters: the 11 Cyrillic ones get 29 spaces at width 40, where 17 bytes would
  // leave room for 23. The 49 letters of long49 keep 3 in front and 34 at the end.
  const struct {
    std::string name;
    int width;
    std::string result;
  } cases[] = {
      {cyrillic, 40, cyrillic + std::string(29, ' ')},
      {cyrillic, 11, cyrillic},
      {cyrillic, 10, "При...html"},
      {cyrillic, 9, "При...tml"},
      {long49, 40, "ďal...Привет/日本語/" + std::string(17, 'x') + "😀.html"},
      {"a\xFF"
       "b\xC3"
       "c.htm",
       40,
       "a\xFF"
       "b\xC3"
       "c.htm" +
           std::string(31, ' ')},
      {"\xFF\xFE\xFD\xFC\xFB\xFA\xF9", 6, "\xFF\xFE\xFD..."},
      {"ab", 1, "ab..."},
      {"", 3, "   "},
      {"abc", 200, "abc" + std::string(106, ' ')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitNameToWidth(c.name, static_cast<std::uint8_t>(c.width)), c.result)
        << "«" << c.name << "» at " << c.width;
  }
}

// ---------------------------------------------------------------------------
// Local time and the packed value

// Sets TZ for the scope and puts the old value back.
class ScopedTimeZone {
 public:
  // The old value is copied before setenv, which may overwrite the text getenv points to. tzset
  // makes the C library read the new zone. No other thread may work with local time meanwhile.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Without the second tzset the C library could keep the test's zone for later tests.
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// DOS layout from the top bit down: 7 bits of year since 1980, 4 of month, 5 of day, 5 of hour, 6
// of minute, 5 of halved seconds. 1980-01-01 00:00:00 gives 1 << 21 | 1 << 16 = 0x210000. The
// shifts are unsigned because years from 2044 on reach the sign bit. Nothing is checked, so
// impossible dates can be built too.
constexpr std::int32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(year - 1980) << 25 | static_cast<std::uint32_t>(month) << 21 |
      static_cast<std::uint32_t>(day) << 16 | static_cast<std::uint32_t>(hour) << 11 |
      static_cast<std::uint32_t>(minute) << 5 | static_cast<std::uint32_t>(second / 2));
}

TEST(LocalTime, PackAndUnpack) {
  using platform::PackDosDateTime;
  using platform::UnpackDosDateTime;
  // The range is that of local time, seconds plus offset: an hour before 1980 in UTC still packs
  // at offset 3600, and the last second of 2107 fails at offset 1. -1 means no date; its bits
  // would read as month 15, so no real date packs to it.
  const struct {
    std::int64_t seconds;  // UTC
    long offset;
    std::int32_t packed;
  } cases[] = {
      {315532800, 0, Packed(1980, 1, 1, 0, 0, 0)},            // 1980-01-01 00:00:00
      {315532799, 0, -1},                                     // a second before
      {315532800 - 3600, 3600, Packed(1980, 1, 1, 0, 0, 0)},  // local year decides
      {315532800, -1, -1},
      {4354819199, 0, Packed(2107, 12, 31, 23, 59, 58)},  // the last second
      {4354819200, 0, -1},                                // 2108-01-01
      {4354819199, 1, -1},
      {1623752137, 0, Packed(2021, 6, 15, 10, 15, 36)},  // odd second cut down
      {1623752137, 7200, Packed(2021, 6, 15, 12, 15, 36)},
      {951782400, 0, Packed(2000, 2, 29, 0, 0, 0)},  // leap day
      {-1, 0, -1},
      {INT64_MIN, 0, -1},
      {INT64_MAX, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackDosDateTime(c.seconds, c.offset), c.packed) << c.seconds << " " << c.offset;
    // A refused time has nothing to unpack. Otherwise the odd second is cut in local time, so the
    // parity comes from seconds plus offset: 1623752137 at 7200 comes back as 1623752136.
    if (c.packed != -1) {
      EXPECT_EQ(UnpackDosDateTime(c.packed, c.offset), c.seconds - (c.seconds + c.offset) % 2)
          << c.seconds << " " << c.offset;
    }
  }
  // Values that are no date and time.
  for (const std::int32_t invalid :
       {-1, Packed(2001, 0, 1, 0, 0, 0), Packed(2001, 13, 1, 0, 0, 0), Packed(2001, 1, 0, 0, 0, 0),
        Packed(2001, 2, 29, 0, 0, 0), Packed(2001, 4, 31, 0, 0, 0), Packed(2001, 1, 1, 24, 0, 0),
        Packed(2001, 1, 1, 0, 60, 0), Packed(2001, 1, 1, 0, 0, 60)}) {
    EXPECT_FALSE(UnpackDosDateTime(invalid, 0).has_value()) << std::hex << invalid;
  }
}

TEST(LocalTime, OffsetInForceNow) {
  {
    const ScopedTimeZone zone("UTC0");
    EXPECT_EQ(platform::CurrentUtcOffset(), 0);
  }
  {
    // POSIX zone texts count west as positive, so -5:30 lies east of Greenwich: 5 * 3600 + 30 * 60
    // = 19800 seconds.
    const ScopedTimeZone zone("<+0530>-5:30");
    EXPECT_EQ(platform::CurrentUtcOffset(), 19800);
    EXPECT_EQ(platform::PackDosDateTime(1623752137, platform::CurrentUtcOffset()),
              Packed(2021, 6, 15, 15, 45, 36));
    EXPECT_EQ(platform::HandedOnTime(1623752137), 1623752136);
  }
  {
    const ScopedTimeZone zone("Europe/Bratislava");
    const long offset = platform::CurrentUtcOffset();
    EXPECT_TRUE(offset == 3600 || offset == 7200) << offset;
  }
}

// 02:30 local time happens twice on 2023-10-29 in Bratislava: 00:30 UTC in summer
// time, 01:30 UTC in winter time. Both come back as themselves, whatever the
// offset in force now, because both ways use the same one.
TEST(LocalTime, RepeatedAutumnHourComesBackExactly) {
  const ScopedTimeZone zone("Europe/Bratislava");
  constexpr std::int64_t summer = 1698539400;  // 02:30 CEST
  constexpr std::int64_t winter = 1698543000;  // 02:30 CET
  // 1698539400 + 7200 equals 1698543000 + 3600, so the packed value alone cannot tell the two
  // moments apart.
  EXPECT_EQ(platform::PackDosDateTime(summer, 7200), platform::PackDosDateTime(winter, 3600));
  for (const std::int64_t t : {summer, winter, summer + 1800, winter + 1799}) {
    EXPECT_EQ(platform::HandedOnTime(t), t - t % 2) << t;
  }
}

// ---------------------------------------------------------------------------
// CopyFileDate on real files

class CopyFileDateTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string Path(std::string_view leaf) const { return dir_.Path(leaf); }
  // Creates the file with its bytes, mode and times (access, last write).
  void Create(std::string_view leaf, std::string_view bytes, mode_t mode, std::int64_t written,
              long writtenNanoseconds = 0, std::int64_t accessed = 1500000000) const {
    const std::string path = Path(leaf);
    // The temporary stream closes at the end of this statement; a flush after SetTimes would move
    // the last-write time again.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Creation alone would leave the mode subject to the umask. A failed ASSERT here leaves only
    // Create, and the test goes on.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    SetTimes(path, written, writtenNanoseconds, accessed);
  }
  static void SetTimes(const std::string& path, std::int64_t written, long nanoseconds,
                       std::int64_t accessed) {
    const struct timespec times[2] = {{static_cast<time_t>(accessed), 0},
                                      {static_cast<time_t>(written), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  [[nodiscard]] struct stat Stat(std::string_view leaf) const {
    // Zeroed, because after a failed lstat the EXPECT goes on and the struct is still returned.
    struct stat st {};
    EXPECT_EQ(::lstat(Path(leaf).c_str(), &st), 0) << leaf;
    return st;
  }
  [[nodiscard]] bool Exists(std::string_view leaf) const { return dir_.Exists(leaf); }
  // The target's last-write time, access time and mode as they stand.
  struct Facts {
    std::int64_t written;
    long writtenNanoseconds;
    std::int64_t accessed;
    mode_t mode;
    bool operator==(const Facts&) const = default;
  };
  [[nodiscard]] Facts FactsOf(std::string_view leaf) const {
    const struct stat st = Stat(leaf);
    return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_atim.tv_sec, st.st_mode & 07777};
  }

  testsupport::TempFolder dir_;
};

std::int64_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime find out whether summer time applies; 0 would shift a June time by an hour
  // where it does.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST_F(CopyFileDateTest, EvenSecondCutOfAFraction) {
  const std::int64_t source = Local(2021, 6, 15, 10, 15, 37);  // 10:15:37.6
  Create("page.htm", "a", 0644, source, 600000000);
  Create("page.htm$$$", "b", 0644, 1600000000, 123);
  CopyFileDate(Path("page.htm"), Path("page.htm$$$"));
  EXPECT_EQ(FactsOf("page.htm$$$"), (Facts{source - 1, 0, 1500000000, 0644}));  // 10:15:36
  EXPECT_EQ(Stat("page.htm").st_mtim.tv_nsec, 600000000);  // the source is untouched
}

TEST_F(CopyFileDateTest, ReadOnlyTargetReceivesTheTimeAndKeepsItsExactMode) {
  const std::int64_t source = Local(2020, 2, 29, 23, 59, 59);
  Create("source", "a", 0644, source);
  // None of these modes lets the owner write, 0044 gives the owner nothing at all, and 02444 and
  // 01444 carry bits beyond the plain permissions.
  for (const mode_t mode : {0444, 0400, 0464, 0555, 0044, 02444, 01444}) {
    Create("target", "b", mode, 1600000000);
    CopyFileDate(Path("source"), Path("target"));
    EXPECT_EQ(FactsOf("target"), (Facts{source - 1, 0, 1500000000, mode})) << std::oct << mode;
    ASSERT_EQ(::unlink(Path("target").c_str()), 0);
  }
}

TEST_F(CopyFileDateTest, NothingToHandOnLeavesTheTargetAsItWas) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  Create("old", "a", 0644, Local(1979, 12, 31, 23, 59, 59));
  Create("late", "a", 0644, Local(2108, 1, 1, 0, 0, 0));
  for (const mode_t mode : {0644, 0444}) {
    for (const char* source : {"missing", "folder", "old", "late", "\x81"}) {
      // The odd second and the 5 nanoseconds would both be lost if any cut time were written back.
      Create("target", "b", mode, 1600000001, 5);
      const Facts before = FactsOf("target");
      CopyFileDate(Path(source), Path("target"));
      EXPECT_EQ(FactsOf("target"), before) << source << " " << std::oct << mode;
    }
  }
}

TEST_F(CopyFileDateTest, EdgesOfTheYearRange) {
  const struct {
    std::int64_t source;
    std::int64_t expected;
  } cases[] = {
      {Local(1980, 1, 1, 0, 0, 1), Local(1980, 1, 1, 0, 0, 0)},
      {Local(2107, 12, 31, 23, 59, 59), Local(2107, 12, 31, 23, 59, 58)},
  };
  for (const auto& c : cases) {
    Create("source", "a", 0644, c.source);
    Create("target", "b", 0644, 1600000000);
    CopyFileDate(Path("source"), Path("target"));
    EXPECT_EQ(Stat("target").st_mtim.tv_sec, c.expected) << c.source;
  }
}

TEST_F(CopyFileDateTest, MissingTargetStaysMissing) {
  Create("source", "a", 0644, 1600000000);
  CopyFileDate(Path("source"), Path("target"));
  EXPECT_FALSE(Exists("target"));
  CopyFileDate(Path("source"), Path("no-folder/target"));
  EXPECT_FALSE(Exists("no-folder"));
}

TEST_F(CopyFileDateTest, TargetsThatCannotBeOpenedForWriting) {
  Create("source", "a", 0644, 1600000000);
  // Held by someone else, who does not share writing: any lock of theirs.
  for (const short type : {F_RDLCK, F_WRLCK}) {
    for (const mode_t mode : {0644, 0444}) {
      Create("target", "b", 0644, 1400000000);
      // Opened while the mode is still 0644, since a write lock needs a descriptor open for
      // writing.
      const int fd = ::open(Path("target").c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      // An open-file-description lock belongs to the open file and not to the process, so it
      // conflicts with another open in this same process, which a plain F_SETLK lock would not.
      // Start and length zero cover the whole file.
      ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
      ASSERT_EQ(::chmod(Path("target").c_str(), mode), 0);
      SetTimes(Path("target"), 1400000000, 0, 1500000000);
      const Facts before = FactsOf("target");
      CopyFileDate(Path("source"), Path("target"));
      EXPECT_EQ(FactsOf("target"), before) << type << " " << std::oct << mode;
      ::close(fd);
    }
  }
  // A folder and a FIFO are no files to give a time to.
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0555), 0);
  SetTimes(Path("folder"), 1400000000, 0, 1400000000);
  CopyFileDate(Path("source"), Path("folder"));
  EXPECT_EQ(FactsOf("folder"), (Facts{1400000000, 0, 1400000000, 0555}));
  // Opening a FIFO for writing without O_NONBLOCK waits for a reader, and none comes here.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  SetTimes(Path("fifo"), 1400000000, 0, 1400000000);
  CopyFileDate(Path("source"), Path("fifo"));  // and it does not hang
  EXPECT_EQ(FactsOf("fifo"), (Facts{1400000000, 0, 1400000000, 0644}));
}

TEST_F(CopyFileDateTest, RepeatedAutumnHourUnderBratislavaTime) {
  const ScopedTimeZone zone("Europe/Bratislava");
  // Both are odd seconds, and each must land on its own hour, 1698539400 or 1698543000, although
  // the local times are equal.
  for (const std::int64_t source : {1698539400 + 1, 1698543000 + 1}) {  // 02:30:01 twice
    Create("source", "a", 0644, source, 999999999);
    Create("target", "b", 0444, 1600000000);
    CopyFileDate(Path("source"), Path("target"));
    EXPECT_EQ(FactsOf("target"), (Facts{source - 1, 0, 1500000000, 0444})) << source;
  }
}

}  // namespace
}  // namespace ossel
