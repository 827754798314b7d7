/*
 * Exercises the file layer from the bottom up: lines cut from a byte source, files found and
 * locked by name, and a rewrite that reads a file, fills a temporary file beside it and commits it
 * over the old name. The early tests feed the line reader from memory; the later ones work on real
 * files in a fresh folder for each test. Failures are produced by putting other functions into the
 * table behind sys::Calls(), and a ScopedSystemCalls object made beforehand brackets each such
 * change. Those functions are plain pointers and cannot carry state, so they take their orders
 * from globals, which a test must set before the call and reset between cases.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/FileWriter.h"
#include "platform/InputFile.h"
#include "platform/LineReader.h"
#include "platform/LocalTime.h"
#include "platform/RunThreads.h"
#include "platform/SystemCalls.h"
#include "platform/TempFile.h"

namespace ossel::platform {
namespace {

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The line reader over a byte source

// Hands out its bytes in pieces of at most `chunk` bytes (or of random sizes).
class StringSource final : public ByteSource {
 public:
  StringSource(std::string bytes, std::size_t chunk, unsigned seed = 0)
      : bytes_(std::move(bytes)), chunk_(chunk), random_(seed) {}
  // Gives the smallest of the room offered, the piece size and what is left. Once the bytes are
  // used up that is 0, which the reader takes as the end of the input.
  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t n = std::min({size, chunk_, bytes_.size() - at_});
    // The result lies between 1 and n. The guard keeps n at 0 when the bytes are used up, where
    // the remainder could not be taken, and a random piece can never be 0 and look like the end.
    if (randomPieces_ && n > 1) n = 1 + random_() % n;
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    ++reads_;
    return n;
  }
  // Set by a test after construction; chunk_ then becomes the upper limit of the random sizes.
  bool randomPieces_ = false;
  int reads_ = 0;

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
  std::mt19937 random_;
};

// All lines of the reader, through its string form or its view form.
Lines ReadAll(LineReader& reader, bool asViews) {
  Lines lines;
  if (asViews) {
    // The line starts with text in it, so the check for an empty line after the loop shows that
    // the reader cleared it at the end and did not just leave it alone.
    std::string_view line = "garbage that must go";
    while (reader.ReadLine(line)) lines.emplace_back(line);
    EXPECT_TRUE(line.empty());
    EXPECT_FALSE(reader.ReadLine(line));  // stays at the end
  } else {
    std::string line = "garbage that must go";
    while (reader.ReadLine(line)) lines.push_back(line);
    EXPECT_TRUE(line.empty());
    EXPECT_FALSE(reader.ReadLine(line));
  }
  return lines;
}

using testsupport::ReferenceLines;

// Runs a table of inputs, written out by hand, through the reader with each pairing of buffer size
// and piece size, in both forms of ReadLine. Input without bytes still gives one empty line, and a
// final line feed does not open a further line.
TEST(LineReader, LineFormatWithEveryBufferSize) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {""}},
      {"\x1A", {""}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"abc", {"abc"}},
      {"abc\n", {"abc"}},
      {"abc\r\n", {"abc"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},  // a lone CR is line text
      {"a\r", {"a\r"}},
      {"\r", {"\r"}},
      {"a\r\r\n", {"a\r"}},  // only the CR right before the LF goes
      {"a\x1A", {"a"}},      // final 26: end-of-file mark
      {"a\n\x1A", {"a"}},
      {"a\r\n\x1A", {"a"}},
      {"a\r\x1A", {"a\r"}},
      {"a\x1A"
       "b",
       {"a\x1A"
        "b"}},  // inner 26 is line text
      {"a\x1A\n", {"a\x1A"}},
      {"\x1A\n", {"\x1A"}},
      {"a\x1A\x1A", {"a\x1A"}},  // only the very last byte is the mark
      {"\x1A\x1A", {"\x1A"}},
      {"\0\xFF\x80\n"s, {"\0\xFF\x80"s}},
      {"\n\x1A", {""}},
  };
  for (const auto& c : cases) {
    // The reference model is held against the table first, because the random tests below have
    // nothing else to compare the reader with.
    ASSERT_EQ(ReferenceLines(c.bytes), c.lines) << "reference model, bytes «" << c.bytes << "»";
    // Buffers of a few bytes make the edge fall at many places, such as between a CR and its LF or
    // right before a final 26, where the reader cannot yet know what the last byte means.
    for (const std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                                     std::size_t{7}, kIoBufferSize}) {
      // The longest input here is far below 1000 bytes, so with that piece size only the room the
      // reader offers limits a read.
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
        for (const bool asViews : {false, true}) {
          StringSource source(c.bytes, chunk);
          LineReader reader(source, buffer);
          EXPECT_EQ(ReadAll(reader, asViews), c.lines)
              << "bytes «" << c.bytes << "» buffer " << buffer << " chunk " << chunk << " views "
              << asViews;
        }
      }
    }
  }
}

TEST(LineReader, AgreesWithTheReferenceOnRandomBytes) {
  std::mt19937 random(7);
  // A small alphabet made mostly of bytes with a meaning to the reader, so that short inputs often
  // hold CR LF pairs, lone CRs and a 26 at the end.
  const char alphabet[] = {'a', 'b', '\r', '\n', '\x1A', '\0', '\xFF'};
  for (int round = 0; round < 4000; ++round) {
    std::string bytes;
    const std::size_t length = random() % 40;
    for (std::size_t k = 0; k < length; ++k) bytes.push_back(alphabet[random() % sizeof alphabet]);
    StringSource source(bytes, 1 + random() % 16, random());
    source.randomPieces_ = true;
    // Buffers of 1 to 9 bytes against inputs of up to 39 bytes: most lines have to be put together
    // from several reads.
    LineReader reader(source, 1 + random() % 9);
    ASSERT_EQ(ReadAll(reader, round % 2 == 1), ReferenceLines(bytes)) << "round " << round;
  }
}

// The lines of `bytes`, whole lines each ending in a line feed, as ReadLine gives them.
Lines SplitWholeLines(std::string_view bytes) {
  Lines lines;
  while (!bytes.empty()) {
    // The bytes must end in a line feed. Without one, find gives npos, npos + 1 wraps to 0, and
    // the loop would go on for ever on a rest that never gets shorter.
    const std::size_t feed = bytes.find('\n');
    std::string_view line = bytes.substr(0, feed);
    // Just one CR goes, the one right before the line feed: the bytes a CR CR LF give the line a
    // CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    bytes.remove_prefix(feed + 1);
  }
  return lines;
}

TEST(LineReader, BufferedLinesTakenOrHandedOverAgreeWithTheReference) {
  // Lines read one by one, skipped from BufferedLines, or taken with the reader's buffer
  // in exchange for another (scribbled over once the lines are copied: the reader must
  // keep nothing of it), in random turns, over buffers with room for a short start of a
  // line in front of their reads.
  std::mt19937 random(11);
  // Two of the eight entries are line feeds, so a line is about four bytes long on average and a
  // buffer of 16 to 79 bytes usually holds several whole ones.
  const char alphabet[] = {'a', 'a', 'a', 'b', '\r', '\n', '\n', '\x1A'};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const std::size_t length = random() % 400;
    for (std::size_t k = 0; k < length; ++k) bytes.push_back(alphabet[random() % sizeof alphabet]);
    const std::size_t bufferSize = 16 + random() % 64;
    StringSource source(bytes, 1 + random() % 100, random());
    source.randomPieces_ = round % 3 == 0;
    LineReader reader(source, bufferSize);
    // The spare buffer is as large as the reader's or one byte larger, so that the reader also has
    // to work on with a buffer of another size than its first.
    IoBuffer spare = MakeIoBuffer(bufferSize + random() % 2);
    Lines lines;
    for (;;) {
      // 0 reads a line, 1 skips the first buffered line, 2 takes the buffered lines together with
      // their buffer.
      const unsigned turn = random() % 3;
      if (turn != 0) {
        // Empty when no whole line can be had from the buffer. The turn then falls through to
        // ReadLine, which also deals with a last line without a line feed and with the end of the
        // input.
        const std::string_view buffered = reader.MoreBufferedLines();
        if (!buffered.empty()) {
          if (turn == 1) {
            // Buffered text holds whole lines only, so a line feed is found and the size is at
            // least 1; each such turn makes progress.
            const std::size_t size = buffered.find('\n') + 1;  // the first line only
            const Lines got = SplitWholeLines(buffered.substr(0, size));
            lines.insert(lines.end(), got.begin(), got.end());
            reader.SkipLines(size);
          } else {
            // Copied before the exchange, as the lines are afterwards looked for in spare, at the
            // offset the call returns, and spare is then overwritten.
            const std::string copy(buffered);
            const std::size_t begin = reader.HandOverBufferedLines(spare);
            ASSERT_EQ(std::string_view(spare.get() + begin, copy.size()), copy)
                << "round " << round;
            const Lines got = SplitWholeLines(copy);
            lines.insert(lines.end(), got.begin(), got.end());
            // The size is asked of the deleter, since it belongs to the buffer that spare owns
            // now, which may differ in size from the one handed in.
            std::memset(spare.get(), 'Z', spare.get_deleter().size);
          }
          continue;
        }
      }
      std::string_view line;
      // The only way out of the loop. The other two turns go round again, so the end is always
      // reported by ReadLine itself.
      if (!reader.ReadLine(line)) break;
      lines.emplace_back(line);
    }
    ASSERT_EQ(lines, ReferenceLines(bytes)) << "round " << round << " buffer " << bufferSize;
  }
}

TEST(LineReader, AShortStartOfALineAtTheBufferEndIsReadBehind) {
  // 64 bytes of buffer keep 4 in front of a read: "ab" at the end of the first buffer's
  // worth moves there, and its line comes whole with the lines after it.
  std::string bytes(61, 'x');
  // 61 letters, the line feed and ab make exactly 64 bytes, one buffer's worth; cd and the next
  // line lie behind that edge.
  bytes += "\nab"
           "cd\nef\n";
  StringSource source(bytes, 1000);
  LineReader reader(source, 64);
  std::string_view buffered = reader.MoreBufferedLines();
  ASSERT_EQ(buffered, std::string(61, 'x') + "\n");
  // Skipping the whole view leaves just the two bytes ab unread. They are fewer than the 4 that
  // fit in front of a read, so the next call can give abcd in one piece.
  reader.SkipLines(buffered.size());
  buffered = reader.MoreBufferedLines();
  EXPECT_EQ(buffered, "abcd\nef\n");
  reader.SkipLines(buffered.size());
  std::string_view line;
  // The input ended with a line feed and all its lines were skipped, so no further, empty line may
  // appear.
  EXPECT_FALSE(reader.ReadLine(line));
}

TEST(LineReader, LongLinesAndNoAllocationOnceTheLineHasRoom) {
  const std::string longLine(100000, 'x');
  std::string bytes = longLine + "\r\n";
  for (int k = 0; k < 50; ++k) bytes += "short " + std::to_string(k) + "\n";
  StringSource source(bytes, 4096);
  // The long line is a hundred times the size of the buffer, so it has to be gathered in the
  // caller's string over many reads.
  LineReader reader(source, 1000);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, longLine);
  // Address and capacity are noted once the string has grown for the long line. If both are the
  // same after each short line, ReadLine filled the same storage and allocated nothing for the
  // string.
  const char* storage = line.data();
  const std::size_t capacity = line.capacity();
  for (int k = 0; k < 50; ++k) {
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "short " + std::to_string(k));
    EXPECT_EQ(line.data(), storage);
    EXPECT_EQ(line.capacity(), capacity);
  }
  EXPECT_FALSE(reader.ReadLine(line));
}

TEST(LineReader, SourceFailurePassesThrough) {
  class Failing final : public ByteSource {
   public:
    std::size_t Read(char* buffer, std::size_t) override {
      if (calls_++ == 0) {
        // One whole line and the start of a second. The first ReadLine can be served from these
        // six bytes; the second finds no line feed after tw and has to read again, which throws.
        std::memcpy(buffer, "one\ntw", 6);
        return 6;
      }
      throw IoFailure(kErrorIoDevice);
    }
    int calls_ = 0;
  } source;
  LineReader reader(source, 64);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "one");
  try {
    (void)reader.ReadLine(line);
    // Reached only when ReadLine returns. The started line tw must not be passed off as a last
    // line when the source has failed.
    FAIL() << "no failure";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.Code(), kErrorIoDevice);
  }
}

// ---------------------------------------------------------------------------
// Real files in a fresh temporary folder

using testsupport::TempFolder;

// A lock taken the way another program would take it: its own open of the file.
class HeldLock {
 public:
  // Uses a lock of the open file description. An ordinary fcntl lock belongs to the process and
  // would never conflict with the code under test, which runs in the same one.
  HeldLock(const std::string& path, short type) {
    // The kernel grants a write lock only on a descriptor open for writing and a read lock only on
    // one open for reading.
    fd_ = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    // The zeroed fields matter: a length of 0 means up to the end of the file however it grows,
    // and this kind of lock requires l_pid to be 0.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (fd_ < 0 || ::fcntl(fd_, F_OFD_SETLK, &lock) != 0) throw std::runtime_error("cannot lock");
  }
  // This is the only descriptor of that open, so closing it also gives up the lock.
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// Turns a failure into a value to compare: the code of the IoFailure thrown, or 0 when the action
// ran through. An exception of another type is not caught and fails the test.
int FailureCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const IoFailure& failure) {
    return failure.Code();
  }
  return 0;
}

Lines ReadFileLines(const std::string& name, bool asViews = false) {
  FileLocation location(name);
  InputFile input(location);
  Lines lines;
  std::string line;
  std::string_view view;
  // The flag picks the overload. A view is copied into the list before the next call, as it refers
  // to text the reader holds.
  while (asViews ? input.ReadLine(view) : input.ReadLine(line)) {
    lines.push_back(asViews ? std::string(view) : line);
  }
  input.Close();
  return lines;
}

// Only a regular file counts as existing, whether named directly or through a link. Folders,
// pipes, devices, links to nothing and names with a trailing slash or an inner zero byte do not.
TEST(FileSystem, ExistenceTest) {
  TempFolder dir;
  dir.Create("file.htm", "x");
  dir.Create("žena.htm", "x");
  // The literal is split because the e that follows is a hexadecimal digit and would otherwise be
  // read as part of the escape.
  dir.Create("\x9E"
             "ena.htm",
             "x");  // a name that is no UTF-8
  ASSERT_EQ(::mkdir(dir.Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(dir.Path("file.htm").c_str(), dir.Path("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path("gone").c_str(), dir.Path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path("folder").c_str(), dir.Path("folderlink").c_str()), 0);
  const struct {
    std::string name;
    bool exists;
  } cases[] = {
      {dir.Path("file.htm"), true},
      {dir.Path("žena.htm"), true},
      {dir.Path("\x9E"
                "ena.htm"),
       true},  // names are the bytes they are
      {dir.Path("\x9A"
                "ena.htm"),
       false},
      {dir.Path("link"), true},
      {dir.Path("folder"), false},
      {dir.Path("folderlink"), false},
      {dir.Path("fifo"), false},
      {dir.Path("dangling"), false},
      {dir.Path("missing"), false},
      {dir.Path("file.htm/"), false},
      {"/dev/null", false},
      {"", false},
      {dir.Path("file.htm") + std::string(1, '\0') + "x", false},  // a zero byte
  };
  for (const auto& c : cases) EXPECT_EQ(IsExistingFile(c.name), c.exists) << c.name;
}

// Goes there and back for each mode. For example 0464 reads as read-only, becomes 0664 when that
// is taken off, and must be 0464 again after it is put back; the write bit of the group and the
// set-id bit of 02555 stay as they were.
TEST(FileSystem, AttributesChangeOnlyTheOwnerWriteBit) {
  TempFolder dir;
  for (const mode_t mode : {0444, 0464, 0400, 02555, 0644, 0200}) {
    dir.Create("f", "x", mode);
    const auto attributes = GetFileAttributes(dir.Path("f"));
    ASSERT_TRUE(attributes.has_value());
    EXPECT_EQ(attributes->ReadOnly(), (mode & S_IWUSR) == 0) << std::oct << mode;
    EXPECT_FALSE(attributes->Folder());
    ASSERT_TRUE(SetFileAttributes(dir.Path("f"), attributes->WithReadOnly(false)));
    EXPECT_EQ(dir.Stat("f").st_mode & 07777, mode | S_IWUSR) << std::oct << mode;
    const auto writable = GetFileAttributes(dir.Path("f"));
    ASSERT_TRUE(SetFileAttributes(dir.Path("f"), writable->WithReadOnly((mode & S_IWUSR) == 0)));
    EXPECT_EQ(dir.Stat("f").st_mode & 07777, mode) << std::oct << mode;
    ASSERT_EQ(::unlink(dir.Path("f").c_str()), 0);
  }
  EXPECT_FALSE(GetFileAttributes(dir.Path("missing")).has_value());
  EXPECT_FALSE(SetFileAttributes(dir.Path("missing"), FileAttributes{0644}));
  ASSERT_EQ(::mkdir(dir.Path("folder").c_str(), 0755), 0);
  EXPECT_TRUE(GetFileAttributes(dir.Path("folder"))->Folder());
}

TEST(FileSystem, DeleteFile) {
  TempFolder dir;
  dir.Create("plain", "x");
  dir.Create("readonly", "x", 0444);
  ASSERT_EQ(::mkdir(dir.Path("folder").c_str(), 0755), 0);
  EXPECT_TRUE(DeleteFile(dir.Path("plain")));
  EXPECT_FALSE(dir.Exists("plain"));
  // The refusal is DeleteFile's own rule: unlink asks for rights on the folder, not on the file,
  // and would remove a read-only file.
  EXPECT_FALSE(DeleteFile(dir.Path("readonly")));
  EXPECT_TRUE(dir.Exists("readonly"));
  EXPECT_FALSE(DeleteFile(dir.Path("folder")));
  EXPECT_FALSE(DeleteFile(dir.Path("missing")));
}

TEST(FileSystem, FileLocationSplitsTheName) {
  TempFolder dir;
  dir.Create("a.htm", "x");
  const FileLocation absolute(dir.Path("a.htm"));
  EXPECT_EQ(absolute.Leaf(), "a.htm");
  // The temporary name is the leaf with three dollar signs behind it, in the same folder, which is
  // what lets a rename put the finished file in place.
  EXPECT_EQ(absolute.TempLeaf(), "a.htm$$$");
  EXPECT_EQ(absolute.Name(), dir.Path("a.htm"));
  const FileLocation relative("some-file.htm");
  EXPECT_EQ(relative.Leaf(), "some-file.htm");
  const FileLocation root("/etc");
  EXPECT_EQ(root.Leaf(), "etc");
  EXPECT_EQ(FailureCode([&] { FileLocation bad(dir.Path("a.htm/")); }), kErrorFileNotFound);
  EXPECT_EQ(FailureCode([&] { FileLocation bad(""); }), kErrorFileNotFound);
  // The length is given because the literal alone would end at the zero byte and name a valid file
  // called a.
  EXPECT_EQ(FailureCode([&] { FileLocation bad(std::string("a\0b", 3)); }), kErrorFileNotFound);
  EXPECT_EQ(FileLocation(dir.Path("\x98")).Leaf(), "\x98");
  // Two failures of the folder part are told apart: a folder that does not exist gives file not
  // found, a regular file used as a folder gives path not found.
  EXPECT_EQ(FailureCode([&] { FileLocation bad(dir.Path("none/a.htm")); }), kErrorFileNotFound);
  EXPECT_EQ(FailureCode([&] { FileLocation bad(dir.Path("a.htm/b")); }), kErrorPathNotFound);
}

// What a name leads to, and where a followed link leaves the location: in the folder of
// the file it leads to, at that file's own name.
TEST(FileSystem, FindTellsWhatANameLeadsTo) {
  TempFolder dir;
  dir.Create("file.htm", "x");
  ASSERT_EQ(::mkdir(dir.Path("other").c_str(), 0755), 0);
  dir.Create("other/real.htm", "x");
  ASSERT_EQ(::mkdir(dir.Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("file.htm", dir.Path("link").c_str()), 0);
  ASSERT_EQ(::symlink("other/real.htm", dir.Path("far").c_str()), 0);
  ASSERT_EQ(::symlink("far", dir.Path("chain").c_str()), 0);
  ASSERT_EQ(::symlink("gone", dir.Path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", dir.Path("loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", dir.Path("loop2").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", dir.Path("tofifo").c_str()), 0);
  ASSERT_EQ(::symlink("folder", dir.Path("tofolder").c_str()), 0);
  // Links under /proc such as these are followed by the kernel jumping to an object, not by
  // reading a path from them. They have a result of their own, even for the second, whose path
  // would end at the plain file file.htm.
  ASSERT_EQ(::symlink("/proc/self/cwd", dir.Path("kernel").c_str()), 0);
  ASSERT_EQ(
      ::symlink(("/proc/self/root" + dir.Path("file.htm")).c_str(), dir.Path("rooted").c_str()), 0);
  const struct {
    const char* name;
    FollowLinks links;
    NameLeadsTo leadsTo;
    const char* folder;  // where the location ends, for kFile
    const char* leaf;
  } cases[] = {
      {"file.htm", FollowLinks::kYes, NameLeadsTo::kFile, "", "file.htm"},
      {"file.htm", FollowLinks::kNo, NameLeadsTo::kFile, "", "file.htm"},
      {"missing", FollowLinks::kYes, NameLeadsTo::kNothing, "", ""},
      {"folder", FollowLinks::kYes, NameLeadsTo::kNotRegular, "", ""},
      {"fifo", FollowLinks::kYes, NameLeadsTo::kNotRegular, "", ""},
      {"link", FollowLinks::kYes, NameLeadsTo::kFile, "", "file.htm"},
      {"link", FollowLinks::kNo, NameLeadsTo::kLinkNotFollowed, "", ""},
      {"far", FollowLinks::kYes, NameLeadsTo::kFile, "other", "real.htm"},
      {"chain", FollowLinks::kYes, NameLeadsTo::kFile, "other", "real.htm"},
      {"dangling", FollowLinks::kYes, NameLeadsTo::kDanglingLink, "", ""},
      {"loop1", FollowLinks::kYes, NameLeadsTo::kLinkLoop, "", ""},
      {"tofifo", FollowLinks::kYes, NameLeadsTo::kLinkToNotRegular, "", ""},
      {"tofolder", FollowLinks::kYes, NameLeadsTo::kLinkToNotRegular, "", ""},
      {"kernel", FollowLinks::kYes, NameLeadsTo::kKernelLink, "", ""},
      {"rooted", FollowLinks::kYes, NameLeadsTo::kKernelLink, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.links == FollowLinks::kYes ? " followed" : ""));
    FileLocation location(dir.Path(c.name));
    const FoundFile found = location.Find(c.links);
    EXPECT_EQ(found.leadsTo, c.leadsTo);
    // Only a regular file comes with an open handle; in all the other results the caller gets
    // nothing to read from.
    EXPECT_EQ(static_cast<bool>(found.handle), c.leadsTo == NameLeadsTo::kFile);
    if (c.leadsTo != NameLeadsTo::kFile) continue;
    // An empty folder in the table stands for the test folder itself.
    const std::string folder = *c.folder == '\0' ? dir.Folder() : dir.Path(c.folder);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/" + c.leaf).c_str(), &st), 0);
    EXPECT_EQ(found.id, (FileId{st.st_dev, st.st_ino}));
    EXPECT_EQ(location.Leaf(), c.leaf);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(location.FolderId(), (FileId{st.st_dev, st.st_ino}));
    // Following a link moves the leaf and the folder on to the target, but Name stays what the
    // caller gave. For far the leaf is real.htm in other, while the name still ends in far.
    EXPECT_EQ(location.Name(), dir.Path(c.name));
  }
}

// A look that fails for another reason than a missing name is that failure.
TEST(FileSystem, FindPassesOnAFailedLook) {
  TempFolder dir;
  dir.Create("file.htm", "x");
  ASSERT_EQ(::symlink("file.htm", dir.Path("link").c_str()), 0);
  for (const int err : {EIO, ENOMEM}) {
    for (const char* name : {"file.htm", "link"}) {
      // Made before fstat is replaced, so that the constructor works on the real calls and only
      // Find meets the failure.
      FileLocation location(dir.Path(name));
      sys::ScopedSystemCalls restore;
      // Static, since a lambda that captures nothing is needed to convert to the table's function
      // pointer, and a static can be used without a capture. For the same reason the value is
      // assigned on its own line in each round.
      static int failWith = 0;
      failWith = err;
      sys::Calls().fstat = [](int, struct stat*) {
        errno = failWith;
        return -1;
      };
      EXPECT_EQ(FailureCode([&] { (void)location.Find(FollowLinks::kYes); }),
                ErrorCodeFromErrno(err))
          << name << ", errno " << err;
    }
  }
}

TEST(FileSystem, InputFileReadsEveryByteAcrossBuffers) {
  TempFolder dir;
  // Lines that cross the read buffer's edges, a CR LF split by an edge, a lone
  // CR, an inner 26 and a final 26.
  std::string bytes;
  Lines expected;
  std::mt19937 random(3);
  while (bytes.size() < 3 * kIoBufferSize) {
    std::string line(random() % 5000, 'a');
    for (char& c : line) c = static_cast<char>('a' + random() % 26);
    if (!line.empty() && random() % 4 == 0) line[random() % line.size()] = '\r';
    if (!line.empty() && random() % 4 == 0) line[random() % line.size()] = '\x1A';
    // A CR at the end of a line would become part of its line end and be lost, so it is replaced
    // by a letter.
    if (!line.empty() && line.back() == '\r') line.back() = 'z';
    expected.push_back(line);
    bytes += line + (random() % 2 ? "\r\n" : "\n");
  }
  // The CR becomes byte kIoBufferSize - 1, counted from 0, the last of the first buffer's worth,
  // and the LF the first byte of the next. The reader must hold the CR back until it has seen what
  // follows.
  bytes.resize(kIoBufferSize - 1);  // the edge falls between CR and LF
  bytes += "\r\nlast\x1A";
  dir.Create("big.htm", bytes);
  const Lines lines = ReadFileLines(dir.Path("big.htm"));
  EXPECT_EQ(lines, ReferenceLines(bytes));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "last");
  // The view form has to join a line across the buffer edge just as the string form does, so both
  // are run on the same file.
  EXPECT_EQ(ReadFileLines(dir.Path("big.htm"), /*asViews=*/true), lines);

  dir.Create("empty.htm", "");
  EXPECT_EQ(ReadFileLines(dir.Path("empty.htm")), Lines{""});
}

TEST(FileSystem, InputFileFailures) {
  TempFolder dir;
  dir.Create("a.htm", "x\n");
  ASSERT_EQ(::mkdir(dir.Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  // Opens the location and the file as a reader would and gives the code of whichever of the two
  // failed, or 0.
  const auto openCode = [](const std::string& name) {
    return FailureCode([&] {
      FileLocation location(name);
      InputFile input(location);
    });
  };
  EXPECT_EQ(openCode(dir.Path("missing")), kErrorFileNotFound);
  EXPECT_EQ(openCode(dir.Path("folder")), kErrorAccessDenied);
  EXPECT_EQ(openCode(dir.Path("fifo")), kErrorAccessDenied);  // and it does not hang
  {
    const HeldLock writer(dir.Path("a.htm"), F_WRLCK);
    // A program that holds a write lock may be halfway through a change, so the file is refused at
    // once instead of waited for.
    EXPECT_EQ(openCode(dir.Path("a.htm")), kErrorSharingViolation);
  }
  {
    const HeldLock reader(dir.Path("a.htm"), F_RDLCK);  // readers share
    EXPECT_EQ(ReadFileLines(dir.Path("a.htm")), Lines{"x"});
  }
  // flock(2) holders alike: an exclusive one keeps the run off, a shared one does not.
  for (const auto& [operation, code] : {std::pair{LOCK_EX, kErrorSharingViolation}, {LOCK_SH, 0}}) {
    const int holder = ::open(dir.Path("a.htm").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, operation), 0);
    EXPECT_EQ(openCode(dir.Path("a.htm")), code) << "flock " << operation;
    ::close(holder);
  }
  // While we read, a writer is kept out.
  FileLocation location(dir.Path("a.htm"));
  InputFile input(location);
  // The input holds a shared lock on its file, so the attempt to lock for writing fails and the
  // constructor throws. After Close the same attempt must succeed, which shows that the lock went
  // with the file.
  EXPECT_THROW(HeldLock(dir.Path("a.htm"), F_WRLCK), std::runtime_error);
  input.Close();
  EXPECT_NO_THROW(HeldLock(dir.Path("a.htm"), F_WRLCK));
  input.Close();  // twice: nothing
}

// A file changed a moment ago is read only once a further change must show in its change
// time: the identity is taken when that time lies more than a clock tick behind.
TEST(FileSystem, InputFileOfAFileJustChangedWaitsOutTheTick) {
  TempFolder dir;
  for (int round = 0; round < 3; ++round) {
    dir.Create("fresh.htm", "x\n");
    FileLocation location(dir.Path("fresh.htm"));
    InputFile input(location);
    struct timespec now {};
    // Read after the input has been opened. The file was made only just before, so without a wait
    // in the constructor there would be next to nothing between its change time and this one.
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
    const struct timespec changed = input.Identity().changed;
    // Seconds and nanoseconds are subtracted apart, and a negative second part is right: from
    // 5.990 s to 6.015 s it is 1 - 0.975 = 0.025 s.
    const double behind = static_cast<double>(now.tv_sec - changed.tv_sec) +
                          static_cast<double>(now.tv_nsec - changed.tv_nsec) / 1e9;
    EXPECT_GT(behind, 0.020) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// The temporary file and the replacement

struct TimeOfDay {
  // Local time with the full year and months counted from 1, unlike std::tm.
  int year, month, day, hour, minute, second;
};

std::int64_t LocalSeconds(TimeOfDay t) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so June 2021 becomes 121 and 5.
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // A negative value lets mktime work out whether daylight saving time applied on that date; 0
  // would shift summer times by an hour in zones that have it.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void SetTimes(const std::string& path, std::int64_t seconds, long nanoseconds,
              std::int64_t accessSeconds) {
  // utimensat takes the access time first and the modification time second, the other way round
  // from this function's parameters.
  const struct timespec times[2] = {{static_cast<time_t>(accessSeconds), 0},
                                    {static_cast<time_t>(seconds), nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

// One complete rewrite: the original is opened and locked first, then the temporary file is filled
// and committed against that same open input. Failures while opening or writing come out as
// IoFailure; what became of the replacement comes back as the outcome. The locals go in reverse
// order, so the temporary file is cleaned up while the input and its location still exist.
ReplaceOutcome Rewrite(const std::string& name, const Lines& lines) {
  FileLocation location(name);
  InputFile input(location);
  TempFile temp(location);
  for (const auto& line : lines) temp.WriteLine(line);
  return temp.Commit(input);
}

TEST(TempFile, CommitKeepsModeOwnerAndTime) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  TempFolder dir;
  const std::int64_t written = LocalSeconds({2021, 6, 15, 10, 15, 37});
  const std::int64_t accessed = LocalSeconds({2022, 1, 2, 3, 4, 5});
  for (const mode_t mode : {0600, 0640, 0755, 02755, 04750}) {
    dir.Create("page.htm", "old\n", 0644);
    ASSERT_EQ(::chown(dir.Path("page.htm").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(dir.Path("page.htm").c_str(), mode), 0);  // after chown, set-id bits stay
    // 37.6 s has both a fraction and an odd second, and the time kept is an even whole second, as
    // DOS times count in steps of two. The new file must therefore carry 36.0 s.
    SetTimes(dir.Path("page.htm"), written, 600000000, accessed);
    const ino_t oldInode = dir.Stat("page.htm").st_ino;

    // The byte E1 is no valid UTF-8 here: lines go out as the bytes they are, each with CR LF,
    // including the empty one.
    const ReplaceOutcome outcome = Rewrite(dir.Path("page.htm"), {"new", "", "lines \xE1"});
    ASSERT_TRUE(outcome.Replaced()) << static_cast<int>(outcome.step) << " " << outcome.code;
    EXPECT_EQ(dir.Read("page.htm"), "new\r\n\r\nlines \xE1\r\n");
    const struct stat st = dir.Stat("page.htm");
    EXPECT_NE(st.st_ino, oldInode);  // a new file took the name
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mtim.tv_sec, written - 1);  // 37.6 s cut down to 36
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"page.htm"});
  }
}

TEST(TempFile, TimeOutsideTheDosRangeLeavesTheNewFileItsOwn) {
  TempFolder dir;
  dir.Create("page.htm", "old\n");
  // DOS times begin in 1980, so 1975 cannot be expressed and there is nothing to carry over.
  SetTimes(dir.Path("page.htm"), LocalSeconds({1975, 5, 5, 12, 0, 0}), 0, 0);
  const auto before = std::time(nullptr);
  ASSERT_TRUE(Rewrite(dir.Path("page.htm"), {"new"}).Replaced());
  EXPECT_GE(dir.Stat("page.htm").st_mtim.tv_sec, before);
}

TEST(TempFile, PlantedTemporaryNamesAreRefusedAndLeftAlone) {
  TempFolder dir;
  dir.Create("page.htm", "old\n");
  dir.Create("sentinel", "precious");
  // Each plant pairs the act of occupying the temporary name with a test that the thing put there
  // is still the same afterwards.
  struct Plant {
    const char* what;
    std::function<void()> make;
    std::function<bool()> intact;
  };
  const std::string temp = dir.Path("page.htm$$$");
  const Plant plants[] = {
      {"symlink to a file",
       [&] { ASSERT_EQ(::symlink(dir.Path("sentinel").c_str(), temp.c_str()), 0); },
       [&] { return S_ISLNK(dir.Stat("page.htm$$$").st_mode); }},
      {"dangling symlink",
       [&] { ASSERT_EQ(::symlink(dir.Path("nothing").c_str(), temp.c_str()), 0); },
       [&] { return S_ISLNK(dir.Stat("page.htm$$$").st_mode) && !dir.Exists("nothing"); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(temp.c_str(), 0644), 0); },
       [&] { return S_ISFIFO(dir.Stat("page.htm$$$").st_mode); }},
      {"folder", [&] { ASSERT_EQ(::mkdir(temp.c_str(), 0755), 0); },
       [&] { return S_ISDIR(dir.Stat("page.htm$$$").st_mode); }},
      {"read-only leftover", [&] { dir.Create("page.htm$$$", "leftover", 0444); },
       [&] {
         // Both the text and the mode are compared, so emptying the leftover or making it writable
         // would show.
         return dir.Read("page.htm$$$") == "leftover" &&
                (dir.Stat("page.htm$$$").st_mode & 07777) == 0444;
       }},
      {"hard link to another file",
       [&] { ASSERT_EQ(::link(dir.Path("sentinel").c_str(), temp.c_str()), 0); },
       [&] { return dir.Stat("page.htm$$$").st_nlink == 2; }},
  };
  for (const Plant& plant : plants) {
    plant.make();
    // The refusal has to come before anything is written: through the symbolic or the hard link, a
    // write would land in sentinel.
    EXPECT_EQ(FailureCode([&] { (void)Rewrite(dir.Path("page.htm"), {"new"}); }),
              kErrorAccessDenied)
        << plant.what;
    EXPECT_TRUE(plant.intact()) << plant.what;
    EXPECT_EQ(dir.Read("sentinel"), "precious") << plant.what;
    EXPECT_EQ(dir.Read("page.htm"), "old\n") << plant.what;
    // Removes a link itself and not what it leads to, so the name is free for the next plant while
    // sentinel stays.
    std::filesystem::remove(temp);
  }
}

TEST(TempFile, LeftoverIsEmptiedAndReusedUnlessSomeoneHoldsIt) {
  TempFolder dir;
  dir.Create("page.htm", "old\n");
  // Much longer than the new text. If the leftover were reused without being emptied, the L bytes
  // would still stand behind the new line.
  dir.Create("page.htm$$$", std::string(10000, 'L'), 0666);
  {
    // Even a shared lock on the leftover shows that another program is using it, and the rewrite
    // must stop before emptying it.
    const HeldLock other(dir.Path("page.htm$$$"), F_RDLCK);
    EXPECT_EQ(FailureCode([&] { (void)Rewrite(dir.Path("page.htm"), {"new"}); }),
              kErrorSharingViolation);
    EXPECT_EQ(dir.Read("page.htm$$$"), std::string(10000, 'L'));  // not emptied
    EXPECT_EQ(dir.Read("page.htm"), "old\n");
  }
  ASSERT_TRUE(Rewrite(dir.Path("page.htm"), {"new"}).Replaced());
  EXPECT_EQ(dir.Read("page.htm"), "new\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"page.htm"});
}

TEST(TempFile, ReadOnlyOriginalIsNeverReplaced) {
  TempFolder dir;
  dir.Create("page.htm", "old\n", 0444);
  // A fixed time long past, so that any touch of the file shows in its modification time.
  SetTimes(dir.Path("page.htm"), 1600000000, 0, 1600000000);
  FileLocation location(dir.Path("page.htm"));
  EXPECT_TRUE(location.IsReadOnly());
  // A read-only original is reported as an outcome, not thrown, and the temporary file is gone by
  // the time Rewrite returns.
  const ReplaceOutcome outcome = Rewrite(dir.Path("page.htm"), {"new"});
  EXPECT_EQ(outcome.kind, ReplaceOutcome::Kind::kRefusedReadOnly);
  EXPECT_EQ(outcome.step, ReplaceStep::kReadOnly);
  EXPECT_EQ(dir.Read("page.htm"), "old\n");
  EXPECT_EQ(dir.Stat("page.htm").st_mode & 07777, 0444u);
  EXPECT_EQ(dir.Stat("page.htm").st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"page.htm"});

  dir.Create("writable.htm", "x");
  EXPECT_FALSE(FileLocation(dir.Path("writable.htm")).IsReadOnly());
  EXPECT_FALSE(FileLocation(dir.Path("missing.htm")).IsReadOnly());
}

TEST(TempFile, DiscardedUnlessCommitted) {
  TempFolder dir;
  dir.Create("page.htm", "old\n");
  {
    FileLocation location(dir.Path("page.htm"));
    TempFile temp(location);
    temp.WriteLine("half");
    // Makes sure the temporary file was really there, so that its absence after the block is the
    // work of the destructor.
    EXPECT_TRUE(dir.Exists("page.htm$$$"));
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"page.htm"});
  EXPECT_EQ(dir.Read("page.htm"), "old\n");
  {
    // A file that took the temporary name meanwhile is not ours to delete.
    FileLocation location(dir.Path("page.htm"));
    InputFile input(location);
    TempFile temp(location);
    // The object still has its own file open, but the name now leads elsewhere. Commit has to
    // notice this and not move a stranger's file over the page.
    ASSERT_EQ(::rename(dir.Path("page.htm$$$").c_str(), dir.Path("moved").c_str()), 0);
    dir.Create("page.htm$$$", "someone else's");
    const ReplaceOutcome outcome = temp.Commit(input);
    EXPECT_EQ(outcome.kind, ReplaceOutcome::Kind::kNotReplaced);
    EXPECT_EQ(outcome.step, ReplaceStep::kRename);
  }
  // Checked after the block, so it covers the destructor as well as Commit: neither may delete by
  // name alone.
  EXPECT_EQ(dir.Read("page.htm$$$"), "someone else's");
  EXPECT_EQ(dir.Read("page.htm"), "old\n");
}

TEST(TempFile, OriginalGoneBeforeCommit) {
  TempFolder dir;
  dir.Create("page.htm", "old\n");
  FileLocation location(dir.Path("page.htm"));
  InputFile input(location);
  TempFile temp(location);
  temp.WriteLine("new");
  ASSERT_EQ(::unlink(dir.Path("page.htm").c_str()), 0);
  const ReplaceOutcome outcome = temp.Commit(input);
  EXPECT_EQ(outcome.kind, ReplaceOutcome::Kind::kChangedMeanwhile);
  EXPECT_EQ(outcome.step, ReplaceStep::kIdentity);
  // The temporary object is still alive at this point, so it was Commit that removed the file. Nor
  // may it bring back a page that someone has deleted.
  EXPECT_TRUE(dir.Entries().empty());
}

// Another program acts on the file in the last moment: after the check of the file read,
// as the names are exchanged (before or just after the exchange). What it did stands, the
// file is not replaced, and nothing but the file read is unlinked; where the file system
// cannot exchange names, the last look before the plain rename sees what was done before it.
std::function<void()> lastMoment;
std::function<void()> afterExchange;
// When set, the exchange answers EINVAL, as renameat2 does on a file system that lacks it, and
// Commit has to fall back on a plain rename.
bool exchangeUnsupported = false;
int ExchangeAfterTheLastMoment(int a, const char* b, int c, const char* d, unsigned int flags) {
  // The hook is emptied before it runs, so it acts once only, even if Commit calls for another
  // exchange to undo the first. It runs ahead of the EINVAL below, so the fallback also meets the
  // change.
  if (lastMoment) std::exchange(lastMoment, nullptr)();
  if (exchangeUnsupported) {
    errno = EINVAL;
    return -1;
  }
  const int result = ::renameat2(a, b, c, d, flags);
  // Acts only after an exchange that worked; the caller still gets the result of the real call.
  if (result == 0 && afterExchange) std::exchange(afterExchange, nullptr)();
  return result;
}

TEST(TempFile, ChangeAtTheLastMomentIsNeverOverwritten) {
  using Act = std::function<void(const TempFolder&)>;
  const Act nothing = [](const TempFolder&) {};
  const Act editorSaves = [](const TempFolder& dir) {
    dir.Create("saved", "editor\n");
    ASSERT_EQ(::rename(dir.Path("saved").c_str(), dir.Path("page.htm").c_str()), 0);
  };
  // Someone who may write the folder moves the temporary file away and puts his own there.
  const Act tempSwapped = [](const TempFolder& dir) {
    ASSERT_EQ(::rename(dir.Path("page.htm$$$").c_str(), dir.Path("moved").c_str()), 0);
    dir.Create("page.htm$$$", "planted\n");
  };
  struct Case {
    const char* label;
    Act before;  // before the exchange
    Act after;   // just after it
    bool unsupported;
    ReplaceOutcome::Kind kind;
    const char* left;      // page.htm afterwards; null: no such file
    const char* tempLeft;  // page.htm$$$ afterwards; null: no such file
  };
  // In the second case the editor's file has the name when the exchange runs, so the exchange
  // moves it to page.htm$$$. It must end as page.htm with no temporary file left, which means that
  // Commit looked at what it had swapped out and put it back. With the temporary name swapped, the
  // planted file briefly becomes page.htm and both names have to return to where they were.
  const Case cases[] = {
      {"nothing", nothing, nothing, false, ReplaceOutcome::Kind::kReplaced, "new\r\n", nullptr},
      {"saved by an editor (a rename)", editorSaves, nothing, false,
       ReplaceOutcome::Kind::kChangedMeanwhile, "editor\n", nullptr},
      {"appended to",
       [](const TempFolder& dir) {
         std::ofstream(dir.Path("page.htm"), std::ios::app) << "more\n";
       },
       nothing, false, ReplaceOutcome::Kind::kChangedMeanwhile, "old\nmore\n", nullptr},
      {"removed",
       [](const TempFolder& dir) { ASSERT_EQ(::unlink(dir.Path("page.htm").c_str()), 0); }, nothing,
       false, ReplaceOutcome::Kind::kChangedMeanwhile, nullptr, nullptr},
      {"temporary name swapped", tempSwapped, nothing, false, ReplaceOutcome::Kind::kNotReplaced,
       "old\n", "planted\n"},
      {"saved by an editor just after the exchange", nothing, editorSaves, false,
       ReplaceOutcome::Kind::kChangedMeanwhile, "editor\n", nullptr},
      {"no exchange on this file system", nothing, nothing, true, ReplaceOutcome::Kind::kReplaced,
       "new\r\n", nullptr},
      {"no exchange, saved by an editor", editorSaves, nothing, true,
       ReplaceOutcome::Kind::kChangedMeanwhile, "editor\n", nullptr},
  };
  sys::ScopedSystemCalls restore;
  sys::Calls().renameat2 = ExchangeAfterTheLastMoment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    dir.Create("page.htm", "old\n");
    // The hooks refer to this round's case and folder.
    lastMoment = [&] { c.before(dir); };
    afterExchange = [&] { c.after(dir); };
    exchangeUnsupported = c.unsupported;
    const ReplaceOutcome outcome = Rewrite(dir.Path("page.htm"), {"new"});
    // A hook that never ran, such as the second one where the exchange is unsupported, would
    // otherwise still refer to a folder that is gone.
    lastMoment = nullptr;
    afterExchange = nullptr;
    EXPECT_EQ(outcome.kind, c.kind);
    for (const auto& [leaf, text] : {std::pair{"page.htm", c.left}, {"page.htm$$$", c.tempLeft}}) {
      if (text != nullptr) {
        EXPECT_EQ(dir.Read(leaf), text) << leaf;
      } else {
        EXPECT_FALSE(dir.Exists(leaf)) << leaf;
      }
    }
  }
  exchangeUnsupported = false;
}

TEST(TempFile, LinesLongerThanTheBuffer) {
  TempFolder dir;
  dir.Create("page.htm", "old\n");
  // With its CR LF the first line is one byte short of the buffer, the second fills it exactly and
  // the third is longer than three buffers. The short ones after them check that the writer goes
  // on in the right place.
  const Lines lines = {std::string(kIoBufferSize - 3, 'a'), std::string(kIoBufferSize - 2, 'b'),
                       std::string(3 * kIoBufferSize, 'c'), "", "d"};
  ASSERT_TRUE(Rewrite(dir.Path("page.htm"), lines).Replaced());
  std::string expected;
  for (const auto& line : lines) expected += line + "\r\n";
  // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
  EXPECT_TRUE(dir.Read("page.htm") == expected);
}

// ---------------------------------------------------------------------------
// Failing system calls

// Every injected call fails or misbehaves according to these.
struct Injection {
  // Counts each call, including those that are made to fail or to be interrupted.
  int writeCalls = 0;
  int failWriteAt = -1;  // the write call (counted from 0) that fails
  int writeErrno = 0;
  bool shortAndInterrupted = false;  // every other write EINTR, the rest one byte short
  int slowWriteMs = 0;               // each write waits this long first
  // Taken from the descriptor's position just before the write, so it is the place in the file
  // where that write would begin.
  std::vector<off_t> writeOffsets;   // where each write began, when recordOffsets
  bool recordOffsets = false;
  int fsyncErrno = 0;
  int fchmodErrno = 0;
  mode_t fchmodMode = 0;  // the mode of the fchmod that fails
  int renameErrno = 0;
  std::string lookFails;  // the first look (fstatat) at this name fails
  int lookErrno = 0;
};
// Shared by all the replacement functions below; the fixture and the loops assign a fresh
// Injection so that nothing carries over from the case before.
Injection injected;

int InjectedFstatat(int folder, const char* name, struct stat* st, int flags) {
  // Compares with the name as the caller passes it, which is the leaf relative to the open folder
  // and not a full path.
  if (!injected.lookFails.empty() && injected.lookFails == name) {
    // Cleared before failing, so later looks at the same name, for instance while cleaning up, go
    // to the kernel again.
    injected.lookFails.clear();
    errno = injected.lookErrno;
    return -1;
  }
  return ::fstatat(folder, name, st, flags);
}

ssize_t InjectedWrite(int fd, const void* buffer, std::size_t size) {
  const int call = injected.writeCalls++;
  if (injected.slowWriteMs != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(injected.slowWriteMs));
  }
  if (injected.recordOffsets) injected.writeOffsets.push_back(::lseek(fd, 0, SEEK_CUR));
  if (call == injected.failWriteAt) {
    errno = injected.writeErrno;
    return -1;
  }
  if (injected.shortAndInterrupted) {
    // Calls 0, 2, 4 and so on are interrupted with nothing written, so each piece of text needs at
    // least two attempts.
    if (call % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    // Writes half of what was asked: of 100 bytes 50 go out and the caller must come back for the
    // rest. A single byte is written whole, as half of it would be 0 and no progress.
    if (size > 1) size = size / 2;
  }
  return ::write(fd, buffer, size);
}
int InjectedFsync(int fd) {
  if (injected.fsyncErrno != 0) {
    errno = injected.fsyncErrno;
    return -1;
  }
  return ::fsync(fd);
}
// Fails the fchmods to injected.fchmodMode; the new temporary file's own to 0600
// goes through.
int InjectedFchmod(int fd, mode_t mode) {
  if (injected.fchmodErrno != 0 && mode == injected.fchmodMode) {
    errno = injected.fchmodErrno;
    return -1;
  }
  return ::fchmod(fd, mode);
}
int InjectedRenameat(int a, const char* b, int c, const char* d) {
  if (injected.renameErrno != 0) {
    errno = injected.renameErrno;
    return -1;
  }
  return ::renameat(a, b, c, d);
}
// Obeys the same field as the plain rename, so that a fallback from the exchange to that call
// cannot succeed behind the test's back.
int InjectedRenameat2(int a, const char* b, int c, const char* d, unsigned int flags) {
  if (injected.renameErrno != 0) {
    errno = injected.renameErrno;
    return -1;
  }
  return ::renameat2(a, b, c, d, flags);
}

class InjectedCalls : public ::testing::Test {
 protected:
  // The fixture's members are built before this runs, so restore_ exists before the table is
  // changed.
  void SetUp() override {
    injected = Injection{};
    auto& calls = sys::Calls();
    calls.write = InjectedWrite;
    calls.fsync = InjectedFsync;
    calls.fchmod = InjectedFchmod;
    calls.renameat = InjectedRenameat;
    calls.renameat2 = InjectedRenameat2;
    calls.fstatat = InjectedFstatat;
    // With 0740 the owner's bits alone, 0700, differ from the full mode, which lets a test fail
    // the one fchmod or the other.
    dir_.Create("page.htm", "old\n", 0740);
  }
  // The state after any refused rewrite: old text, old mode, and no temporary file in the folder.
  void ExpectUntouched() {
    EXPECT_EQ(dir_.Read("page.htm"), "old\n");
    EXPECT_EQ(dir_.Stat("page.htm").st_mode & 07777, 0740u);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"page.htm"});
  }
  sys::ScopedSystemCalls restore_;
  TempFolder dir_;
};

TEST_F(InjectedCalls, ShortAndInterruptedWritesAreContinued) {
  injected.shortAndInterrupted = true;
  Lines lines;
  for (int k = 0; k < 20000; ++k) lines.push_back("line " + std::to_string(k));
  ASSERT_TRUE(Rewrite(dir_.Path("page.htm"), lines).Replaced());
  std::string expected;
  for (const auto& line : lines) expected += line + "\r\n";
  EXPECT_TRUE(dir_.Read("page.htm") == expected);
  // More than four calls means that interrupted and shortened writes both took place, more than
  // once.
  EXPECT_GT(injected.writeCalls, 4);
}

TEST_F(InjectedCalls, WriteFailuresStopAndLeaveTheFile) {
  for (const int err : {ENOSPC, EDQUOT, EIO}) {
    for (const int at : {0, 1}) {
      injected = Injection{};
      injected.failWriteAt = at;
      injected.writeErrno = err;
      // A line is 17 characters and CR LF. Ten of them make 190 bytes, enough for write 0; for
      // write 1 to happen at all there must be far more text, here 3.8 million bytes.
      Lines lines(at == 0 ? 10 : 200000, "some line of text");
      EXPECT_EQ(FailureCode([&] { (void)Rewrite(dir_.Path("page.htm"), lines); }),
                ErrorCodeFromErrno(err))
          << "errno " << err << " at write " << at;
      ExpectUntouched();
    }
  }
}

// The new text must be on the disk before the file takes the name; otherwise a crash could leave
// the name on a file without its content. A failed fsync therefore ends the rewrite with the old
// file in place.
TEST_F(InjectedCalls, FsyncFailureNeverRenames) {
  injected.fsyncErrno = EIO;
  EXPECT_EQ(FailureCode([&] { (void)Rewrite(dir_.Path("page.htm"), {"new"}); }), kErrorIoDevice);
  ExpectUntouched();
}

// A new file of the folder, for writing, closed when the object goes.
class NewFile {
 public:
  explicit NewFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    if (fd_ < 0) throw std::runtime_error("cannot create " + path);
  }
  // Two copies would close the same descriptor twice.
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { ::close(fd_); }
  [[nodiscard]] int Fd() const { return fd_; }

 private:
  int fd_;
};

// Lines of `size` bytes in all, each ending in CR LF, all of `fill`.
std::string LinesOf(std::size_t size, char fill) {
  std::string lines(size, fill);
  // Line ends stand at each hundredth byte: with a size of 250 the line feeds are at 99, 199 and,
  // from the next statement, 249.
  for (std::size_t end = 99; end < size; end += 100) lines.replace(end - 1, 2, "\r\n");
  // Needs a size of at least 2; for less, the subtraction would wrap round and replace would
  // throw.
  lines.replace(size - 2, 2, "\r\n");
  return lines;
}

// Pieces of every size to a disk slow enough that the writes lag reach the file in order,
// each byte once, and every write but the last starts at a multiple of kIoBufferSize of
// the file.
TEST_F(InjectedCalls, WritesOnTheRunsThreadsKeepTheirPlace) {
  injected.slowWriteMs = 2;
  injected.recordOffsets = true;
  // Sizes below, at and above the writer's buffer in mixed order, so that pieces are sometimes
  // copied together and sometimes span several writes.
  const std::size_t sizes[] = {10,
                               64 * 1024,
                               64 * 1024 - 1,
                               3 * kIoBufferSize + 5,
                               2,
                               kIoBufferSize,
                               200000,
                               kIoBufferSize - 40,
                               300000,
                               7,
                               128 * 1024,
                               2 * kIoBufferSize};
  std::string expected;
  // The order of these three matters: they go in reverse, so the writer and then the threads end
  // before the descriptor is closed.
  const NewFile file(dir_.Path("new.htm"));
  RunThreads threads(2);
  FileWriter writer(file.Fd(), &threads);
  char fill = 'a';
  for (const std::size_t size : sizes) {
    std::string piece = LinesOf(size, fill++);
    expected += piece;
    writer.WriteLines(piece);
    std::fill(piece.begin(), piece.end(), 'X');  // the writer copied what it keeps
    // Adds 9 bytes after each piece, so that the pieces themselves do not begin at multiples of
    // the buffer size and the writer has to restore the alignment.
    writer.WriteLine("between");
    expected += "between\r\n";
  }
  // Waits for the writes handed to the threads. Before that, neither the file nor the list of
  // offsets is complete.
  writer.Drain();
  EXPECT_EQ(writer.Written(), expected.size());
  EXPECT_TRUE(dir_.Read("new.htm") == expected);
  ASSERT_GT(injected.writeOffsets.size(), 5u);
  // The last write is left out, as it carries whatever remained.
  for (std::size_t k = 0; k + 1 < injected.writeOffsets.size(); ++k) {
    EXPECT_EQ(injected.writeOffsets[k] % static_cast<off_t>(kIoBufferSize), 0) << "write " << k;
  }
}

// A failed write leaves the writes after it undone and is thrown by a later call; Abandon
// drops the writes not yet begun.
TEST_F(InjectedCalls, WritesAfterAFailedWriteOrAbandon) {
  // 100 bytes short of a buffer. Three pieces are 3 * kIoBufferSize - 300 bytes, that is two full
  // buffers and a rest that stays in the writer.
  const std::string piece = LinesOf(kIoBufferSize - 100, 'p');
  {
    injected.failWriteAt = 1;
    injected.writeErrno = ENOSPC;
    injected.slowWriteMs = 5;
    const NewFile file(dir_.Path("new.htm"));
    RunThreads threads(2);
    FileWriter writer(file.Fd(), &threads);
    // The failure happens on another thread and may surface in any later call, so all the calls
    // stand inside the one action.
    EXPECT_EQ(FailureCode([&] {
                for (int i = 0; i < 8; ++i) writer.WriteLines(piece);
                writer.WriteLine("after");
                writer.Drain();
              }),
              ErrorCodeFromErrno(ENOSPC));
    // Write 0 went through and write 1 failed; the buffers queued behind it must not reach the
    // file, where they would follow a gap.
    EXPECT_EQ(injected.writeCalls, 2);
  }
  {
    injected = Injection{};
    injected.slowWriteMs = 50;
    const NewFile file(dir_.Path("new.htm"));
    RunThreads threads(2);
    FileWriter writer(file.Fd(), &threads);
    for (int i = 0; i < 3; ++i) writer.WriteLines(piece);  // two writes handed over
    writer.Abandon();
    // Each write sleeps 50 ms first, so Abandon comes while the first is at most under way. The
    // second must then never begin.
    EXPECT_LT(injected.writeCalls, 2);
  }
}

// The file is 0740: the mode step gives the new file 0700, the access step, with the ACL,
// the group's and others' bits. Only a refusal to set them is "access not kept"; an I/O
// error there is told as that error.
TEST_F(InjectedCalls, FailedStepsAreReportedAndLeaveTheFile) {
  struct Case {
    mode_t failedMode;
    int err;
    ReplaceOutcome::Kind kind;
    ReplaceStep step;
    int code;
  };
  // The mode picks the step that fails, since a rewrite sets 0700 first and 0740 later. In the
  // last two rows only the errno differs, and with it whether the outcome blames the disk or the
  // missing right.
  const Case cases[] = {
      {0700, EIO, ReplaceOutcome::Kind::kNotReplaced, ReplaceStep::kMode, kErrorIoDevice},
      {0740, EIO, ReplaceOutcome::Kind::kNotReplaced, ReplaceStep::kAccess, kErrorIoDevice},
      {0740, ENOSPC, ReplaceOutcome::Kind::kNotReplaced, ReplaceStep::kAccess, kErrorDiskFull},
      {0740, EPERM, ReplaceOutcome::Kind::kAccessNotKept, ReplaceStep::kAccess, kErrorAccessDenied},
  };
  ReplaceOutcome outcome;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.failedMode << std::dec << " errno " << c.err);
    injected = Injection{};
    injected.fchmodErrno = c.err;
    injected.fchmodMode = c.failedMode;
    outcome = Rewrite(dir_.Path("page.htm"), {"new"});
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.step, c.step);
    EXPECT_EQ(outcome.code, c.code);
    ExpectUntouched();
  }

  injected = Injection{};
  // The rename is the last step, so here the whole new file has been written and must still be
  // removed.
  injected.renameErrno = EBUSY;
  outcome = Rewrite(dir_.Path("page.htm"), {"new"});
  EXPECT_EQ(outcome.kind, ReplaceOutcome::Kind::kNotReplaced);
  EXPECT_EQ(outcome.step, ReplaceStep::kRename);
  EXPECT_EQ(outcome.code, kErrorBusy);
  ExpectUntouched();

  // A look before the exchange that fails is that failure, not "access denied" or a change.
  for (const char* name : {"page.htm$$$", "page.htm"}) {
    SCOPED_TRACE(name);
    injected = Injection{};
    injected.lookFails = name;
    injected.lookErrno = EIO;
    // Thrown as IoFailure and not given as an outcome: when a look fails, it is not known whether
    // the file changed.
    EXPECT_EQ(FailureCode([&] { (void)Rewrite(dir_.Path("page.htm"), {"new"}); }), kErrorIoDevice);
    ExpectUntouched();
  }
}

// The files a run may hold open at once follow the descriptor limit, with room for the
// rest of the program; a limit that cannot be read, or none, counts as 1,024.
rlim_t fakedLimit = 0;
// Nonzero makes the replaced getrlimit fail with this errno; set back at the end because it is
// global.
int fakedErrno = 0;
TEST(OpenFileBudget, FollowsTheDescriptorLimit) {
  const sys::ScopedSystemCalls restore;
  sys::Calls().getrlimit = [](int, struct rlimit* limit) {
    if (fakedErrno != 0) {
      errno = fakedErrno;
      return -1;
    }
    limit->rlim_cur = fakedLimit;
    limit->rlim_max = RLIM_INFINITY;
    return 0;
  };
  struct Case {
    rlim_t limit;
    int err;
    std::size_t budget;
  };
  // The rows show a budget of the limit less 64, but never under 16: 1024 gives 960, 81 gives 17,
  // 80 gives 16, and 20 gives 16 where the subtraction would fall below zero. An infinite or
  // unreadable limit gives 1024 itself, with nothing taken off.
  const Case cases[] = {
      {1024, 0, 960},           {81, 0, 17},         {80, 0, 16}, {20, 0, 16},
      {RLIM_INFINITY, 0, 1024}, {1024, EPERM, 1024},
  };
  for (const Case& c : cases) {
    fakedLimit = c.limit;
    fakedErrno = c.err;
    EXPECT_EQ(OpenFileBudget(), c.budget) << "limit " << c.limit << ", errno " << c.err;
  }
  fakedErrno = 0;
}

// ---------------------------------------------------------------------------
// Every call of a rewrite failed in turn

// Fails call number `at` (counted from 1) of the table entry `entry` with EIO; the
// other calls go to the C library. A failed close has closed the descriptor all the
// same, as on Linux.
struct Fault {
  std::string entry;
  int at = 0;
  // Calls of the chosen entry so far; calls of other entries are not counted.
  int calls = 0;
  // Tells the test whether the entry was called often enough to fail. If not, the round was an
  // ordinary run.
  bool hit = false;
};
Fault fault;
// A copy of its own, so the real functions stay within reach after each entry of the table in use
// has been overwritten.
const sys::SystemCalls realCalls = sys::DefaultCalls();

template <auto Entry>
struct Faulty;
// Takes the type of a table entry apart into result and arguments, so that Call gets exactly the
// signature the table needs. Each entry makes its own class and with it its own Call and name.
template <class R, class... A, R (*sys::SystemCalls::*Entry)(A...)>
struct Faulty<Entry> {
  static R Call(A... args) {
    // The counter rises only for the chosen entry, and only the call that makes it equal to at
    // fails. Later calls get through, so the cleanup after the failure runs on working calls.
    if (name == fault.entry && ++fault.calls == fault.at) {
      fault.hit = true;
      if (std::string_view(name) == "close") (void)(realCalls.*Entry)(args...);
      errno = EIO;
      // Entries that return a pointer, such as fdopendir, report failure with null, the others
      // with -1.
      if constexpr (std::is_pointer_v<R>) {
        return nullptr;
      } else {
        return static_cast<R>(-1);
      }
    }
    return (realCalls.*Entry)(args...);
  }
  static inline const char* name = nullptr;
};

// Points every entry of the table at its failing stand-in, named as in SystemCalls.
template <auto Entry>
void Route(sys::SystemCalls& calls, const char* name) {
  // The name is set before the function goes into the table, because Call compares it with a
  // string and must not find it null.
  Faulty<Entry>::name = name;
  calls.*Entry = &Faulty<Entry>::Call;
}
std::vector<std::string> RouteAll() {
  auto& c = sys::Calls();
  const std::vector<std::string> names = {
      "read",          "write",         "fsync",      "close",      "fchown",        "fchmod",
      "futimens",      "renameat",      "renameat2",  "fdatasync",  "openat",        "fstatat",
      "fstat",         "fcntlFlags",    "fcntlLock",  "ftruncate",  "unlinkat",      "fchmodat",
      "syncFileRange", "fadvise",       "pread",      "faccessat",  "aclExtendedFd", "aclGetFd",
      "aclSetFd",      "fremovexattr",  "attrCopyFd", "getgroups",  "linkat",        "pwrite",
      "sendfile",      "copyFileRange", "mkostemp",   "dup2",       "poll",          "isatty",
      "fdopendir",     "readdir",       "closedir",   "flistxattr", "getrlimit",     "openat2",
      "readlinkat",    "flock",         "ioctl",      "mkdirat"};
  // The 46 names above and the two entries that cannot fail make 48. A new entry in the table
  // stops the build here until it has been added to the list and to the calls below.
  static_assert(sizeof(sys::SystemCalls) == 48 * sizeof(void (*)()),
                "every entry of the table is routed here");
  // The text must match the name in the list. An entry routed under another name would never be
  // hit, and its round would pass as a clean run.
  Route<&sys::SystemCalls::read>(c, "read");
  Route<&sys::SystemCalls::write>(c, "write");
  Route<&sys::SystemCalls::fsync>(c, "fsync");
  Route<&sys::SystemCalls::close>(c, "close");
  Route<&sys::SystemCalls::fchown>(c, "fchown");
  Route<&sys::SystemCalls::fchmod>(c, "fchmod");
  Route<&sys::SystemCalls::futimens>(c, "futimens");
  Route<&sys::SystemCalls::mkdirat>(c, "mkdirat");
  Route<&sys::SystemCalls::renameat>(c, "renameat");
  Route<&sys::SystemCalls::renameat2>(c, "renameat2");
  Route<&sys::SystemCalls::linkat>(c, "linkat");
  Route<&sys::SystemCalls::fdatasync>(c, "fdatasync");
  Route<&sys::SystemCalls::openat>(c, "openat");
  Route<&sys::SystemCalls::fstatat>(c, "fstatat");
  Route<&sys::SystemCalls::fstat>(c, "fstat");
  Route<&sys::SystemCalls::fcntlFlags>(c, "fcntlFlags");
  Route<&sys::SystemCalls::fcntlLock>(c, "fcntlLock");
  Route<&sys::SystemCalls::ftruncate>(c, "ftruncate");
  Route<&sys::SystemCalls::unlinkat>(c, "unlinkat");
  Route<&sys::SystemCalls::fchmodat>(c, "fchmodat");
  Route<&sys::SystemCalls::syncFileRange>(c, "syncFileRange");
  Route<&sys::SystemCalls::fadvise>(c, "fadvise");
  Route<&sys::SystemCalls::pread>(c, "pread");
  Route<&sys::SystemCalls::faccessat>(c, "faccessat");
  Route<&sys::SystemCalls::aclExtendedFd>(c, "aclExtendedFd");
  Route<&sys::SystemCalls::aclGetFd>(c, "aclGetFd");
  Route<&sys::SystemCalls::aclSetFd>(c, "aclSetFd");
  Route<&sys::SystemCalls::fremovexattr>(c, "fremovexattr");
  Route<&sys::SystemCalls::attrCopyFd>(c, "attrCopyFd");
  Route<&sys::SystemCalls::flistxattr>(c, "flistxattr");
  Route<&sys::SystemCalls::getgroups>(c, "getgroups");
  Route<&sys::SystemCalls::getrlimit>(c, "getrlimit");
  Route<&sys::SystemCalls::pwrite>(c, "pwrite");
  Route<&sys::SystemCalls::sendfile>(c, "sendfile");
  Route<&sys::SystemCalls::copyFileRange>(c, "copyFileRange");
  Route<&sys::SystemCalls::mkostemp>(c, "mkostemp");
  Route<&sys::SystemCalls::dup2>(c, "dup2");
  Route<&sys::SystemCalls::poll>(c, "poll");
  Route<&sys::SystemCalls::isatty>(c, "isatty");
  Route<&sys::SystemCalls::fdopendir>(c, "fdopendir");
  Route<&sys::SystemCalls::readdir>(c, "readdir");
  Route<&sys::SystemCalls::closedir>(c, "closedir");
  Route<&sys::SystemCalls::openat2>(c, "openat2");
  Route<&sys::SystemCalls::readlinkat>(c, "readlinkat");
  Route<&sys::SystemCalls::flock>(c, "flock");
  Route<&sys::SystemCalls::ioctl>(c, "ioctl");
  // geteuid and getegid cannot fail; they stay as they are.
  return names;
}

// One rewrite as the batch run makes it: the file read through InputFile, its lines
// written through a TempFile taking over a stale temporary file, the commit, the input
// closed. True when the file was replaced; throws IoFailure. The close of the folder,
// opened read-only, comes after the outcome and is not failed.
bool RewriteThrough(const TempFolder& dir) {
  FileLocation location(dir.Path("page.htm"));
  bool replaced = false;
  {
    InputFile input(location);
    TempFile temp(location);
    std::string line;
    while (input.ReadLine(line)) temp.WriteLine(line + " new");
    replaced = temp.Commit(input).Replaced();
    // Closed inside the block while the fault is still armed, so that a failing close of the input
    // is covered too.
    input.Close();
  }
  // Disarms the fault once the input and the temporary file are gone but before location goes,
  // whose close is the one left out. After an exception this is not reached, and the test disarms
  // it instead.
  fault.entry.clear();
  return replaced;
}

TEST(FailingCalls, EachCallOfARewriteFailsCleanly) {
  sys::ScopedSystemCalls restore;
  const std::vector<std::string> entries = RouteAll();
  // Failures that cannot change the outcome: advice, the blocking flag, the early
  // writeback, the close of a descriptor only looked at (the leftover's).
  const std::vector<std::string> harmless = {"fcntlFlags", "fadvise", "syncFileRange", "close"};
  TempFolder dir;
  const std::string old = "one\ntwo\n";
  const std::string stale = "stale bytes";
  const std::string fresh = "one new\r\ntwo new\r\n";
  int hits = 0;
  for (const std::string& entry : entries) {
    // Has no upper limit: an entry that a rewrite calls three times fails on its first, second and
    // third call, and the fourth round finds no call to fail and ends the loop.
    for (int at = 1;; ++at) {
      dir.Create("page.htm", old);
      dir.Create("page.htm$$$", stale);
      // Armed only after both files have been made, so that making them does not use up counted
      // calls.
      fault = Fault{entry, at};
      bool replaced = false;
      int code = 0;
      try {
        replaced = RewriteThrough(dir);
      } catch (const IoFailure& failure) {
        code = failure.Code();
      }
      // Kept aside because the next line resets the fault, which has to happen before the folder
      // is read for the checks.
      const bool hit = fault.hit;
      fault = Fault{};
      const std::string label = entry + " call " + std::to_string(at);
      const std::string now = dir.Read("page.htm");
      if (!hit) {
        // The entry is made fewer than `at` times: a clean run.
        EXPECT_TRUE(replaced && code == 0 && now == fresh) << label << ": code " << code;
        break;
      }
      ++hits;
      // Whatever fails, the name holds the whole old text or the whole new one, never a mixture
      // and never nothing.
      EXPECT_TRUE(now == old || now == fresh) << label;
      if (replaced && code == 0) {
        EXPECT_EQ(now, fresh) << label;
        // Success after a failed call is acceptable only for calls whose result does not matter.
        // For any other entry it would mean that an error was swallowed.
        EXPECT_NE(std::find(harmless.begin(), harmless.end(), entry), harmless.end())
            << label << ": reported success after the failure";
      }
      if (!replaced && now == fresh) {
        // Only the close of the new file and the folder's fsync fail after the rename.
        EXPECT_TRUE(entry == "close" || entry == "fsync") << label;
      }
      if (dir.Exists("page.htm$$$")) {
        // A temporary file may remain only if the failure came before it was taken over, and then
        // it still has its old bytes. Once emptied, it has to be removed.
        EXPECT_EQ(dir.Read("page.htm$$$"), stale) << label << ": temporary file left";
      }
    }
  }
  // Guards the test itself: if the rewrite did not go through the table, no call would ever fail
  // and each entry would look like a clean run.
  EXPECT_GT(hits, 20);
}

}  // namespace
}  // namespace ossel::platform
