// How a run decides the encoding of a file before it rewrites the file's first line.
//
// From the file's own bytes, in this order:
//   1. a byte-order mark: UTF-8 for the UTF-8 mark (which is then no part of the first
//      line, and is written back as it was); a UTF-16 or UTF-32 mark, or no mark but
//      the shape of UTF-16 or UTF-32 (FindWideShape), means a file the program cannot
//      edit;
//   2. otherwise, UTF-8 when the whole content is valid UTF-8 and holds at least one
//      sequence of more than one byte;
//   3. otherwise a charset declared in the first 1,024 bytes by a <meta> tag (charset=,
//      or http-equiv="Content-Type" with content="...; charset=..."): UTF-8 when the
//      content is valid UTF-8 (a declared UTF-8 that the content breaks decides nothing;
//      a declared UTF-16 or UTF-32, which an ASCII <meta> tag cannot be written in,
//      counts as a declared UTF-8, as browsers take it); a single-byte code page that
//      iconv knows as declared; a declared encoding that iconv knows but the program
//      cannot edit (Shift_JIS, EBCDIC...) means a file the program cannot edit; a name
//      iconv does not know decides nothing;
//   4. otherwise Windows-1250.
// The whole file is looked at, not a guess from its start; an EncodingSniffer takes its
// bytes block by block and says when it needs no more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/CodePage.h"

namespace ossel {

// The UTF-8 byte-order mark.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// What a file's first bytes say: the kind of byte-order mark they start with.
enum class ByteOrderMark { kNone, kUtf8, kUtf16, kUtf32 };

// The byte-order mark at the start of `start` (the file's first bytes, four or all of
// them when it is shorter). FF FE 00 00 is UTF-32, not UTF-16.
[[nodiscard]] ByteOrderMark FindByteOrderMark(std::string_view start) noexcept;

// The wide form that a start without a byte-order mark has: UTF-32 or UTF-16 (either
// byte order) when its first code units, up to four and at least two, are each an ASCII
// character other than NUL, as an HTML file starts, its other bytes NUL; kNone otherwise.
[[nodiscard]] ByteOrderMark FindWideShape(std::string_view start) noexcept;

// The charset that the first <meta> tag declaring one declares in `head`, with blanks
// and quotes taken off; empty when none does. Only `head` is looked at (a run hands in
// the first 1,024 bytes); comments are passed over; letter case does not matter.
[[nodiscard]] std::string DeclaredCharset(std::string_view head);

// The encoding decided for one file.
struct FileEncoding {
  // The encoding of the file's bytes; nullptr for a file the program cannot edit.
  const platform::Encoding* encoding = nullptr;
  // Whether the file starts with the UTF-8 byte-order mark.
  bool utf8Mark = false;
  // For a file the program cannot edit: the encoding it is in ("UTF-16", "SHIFT_JIS").
  std::string refusedName;
  // The encoding a run forces cannot read the file (UTF-8 forced onto bytes that are not
  // UTF-8); encoding is null then.
  bool unreadable = false;
};

// Gathers what the bytes of one file say about its encoding, from its first byte on.
class EncodingSniffer {
 public:
  // The bytes looked at for a declared charset.
  static constexpr std::size_t kHeadSize = 1024;
  // The first bytes that tell a byte-order mark or a wide shape.
  static constexpr std::size_t kShapeSize = 16;

  // A sniffer for a run that decides each file's encoding itself (forced null), or one
  // that forces `forced` on every file, which the file is then checked against: a UTF-16
  // or UTF-32 file (by its mark or its shape) is one the program cannot edit, as without
  // a forced encoding; forced UTF-8 reads only a file with its mark or valid UTF-8
  // (unreadable otherwise); a forced single-byte code page reads any other file, a UTF-8
  // mark being text of its first line then.
  explicit EncodingSniffer(const platform::Encoding* forced = nullptr) : forced_(forced) {}

  // Takes the next block of the file's bytes; returns false once the decision can no
  // longer change, and then the rest need not be handed in.
  bool Add(std::string_view block);
  // The decision, once every block was handed in or Add returned false. Throws
  // std::runtime_error when iconv has no Windows-1250.
  [[nodiscard]] FileEncoding Decide() const;

 private:
  [[nodiscard]] FileEncoding DecideForced(ByteOrderMark mark) const;

  const platform::Encoding* forced_ = nullptr;
  std::string head_;  // the first kHeadSize bytes
  bool started_ = false;
  ByteOrderMark mark_ = ByteOrderMark::kNone;
  platform::Utf8Check utf8_;
};

}  // namespace ossel
