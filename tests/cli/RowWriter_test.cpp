#include "cli/RowWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "batch/PackedChanges.h"
#include "platform/CodePage.h"

namespace {

using ossel::cli::RowFile;
using ossel::cli::RowWriter;
using ossel::testsupport::TempFolder;

// The changed line `row` of file `file`: plain letters, some lines long, every seventh
// with a control byte to escape.
std::string Line(std::size_t file, std::size_t row, char side) {
  std::string line = std::to_string(file) + "." + std::to_string(row) + side;
  line.resize(20 + (file * 131 + row * 17) % 900, static_cast<char>('a' + row % 26));
  if (row % 7 == 0) line += '\x01';
  return line;
}
std::string Escaped(std::string line) {
  if (!line.empty() && line.back() == '\x01') line.replace(line.size() - 1, 1, "\\x01");
  return line;
}

// Feeds `writer` the rows of 60 files, the even ones row by row and the odd ones packed,
// each file's outcome after the next file's rows (as a group commit gives them), every
// third file dropped, rows larger than a batch among them; returns the rows expected.
std::string Feed(RowWriter& writer, std::deque<RowFile>& files) {
  const auto hasLargeRow = [](std::size_t f) { return f == 12 || f == 13 || f == 16; };
  const ossel::platform::Encoding* utf8 = &ossel::platform::Encoding::Utf8();
  std::string expected;
  constexpr std::size_t kFiles = 60;
  for (std::size_t f = 0; f <= kFiles; ++f) {
    if (f < kFiles) {
      files.push_back({f, "f" + std::to_string(f) + "\t"});
      const std::size_t rows = (f * 53) % 400 + (hasLargeRow(f) ? 1 : 0);
      std::string packed;
      for (std::size_t r = 0; r < rows; ++r) {
        std::string before = Line(f, r, '<');
        if (hasLargeRow(f) && r == 0) before.assign(300 * 1024, 'L');
        const std::string after = Line(f, r, '>');
        if (f % 3 != 1)
          expected += files.back().prefix + Escaped(before) + "\t" + Escaped(after) + "\n";
        if (f % 2 == 0) {
          writer.Add(files.back(), before, after, utf8);
        } else {
          std::string one(ossel::PackedChangeSize(before.size(), after.size()), '\0');
          ossel::PackChange(one.data(), r + 1, before, after);
          packed += one;
        }
      }
      if (!packed.empty()) writer.AddPacked(files.back(), packed, utf8);
    }
    if (f > 0) writer.Resolve(files[f - 1], (f - 1) % 3 != 1);
  }
  return expected;
}

TEST(RowWriter, WritesTheRowsOfFilesKeptInOrderOnAnyNumberOfThreads) {
  for (const std::size_t threads : {0, 1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TempFolder folder;
    const int fd =
        ::open(folder.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::deque<RowFile> files;  // outlives the writer
    std::string expected;
    {
      RowWriter writer(fd, false, true, threads);
      expected = Feed(writer, files);
      EXPECT_TRUE(writer.Flush());
      EXPECT_FALSE(writer.Failed());
    }
    ::close(fd);
    const std::string written = folder.Read("out");
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the rows differ";
  }
}

}  // namespace
