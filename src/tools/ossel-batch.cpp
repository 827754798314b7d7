// ossel-batch: the batch run of Ossel HTML from a terminal, for scripts and benchmarks.
//
//   ossel-batch [--replace SEARCH REPLACEMENT] [--spaces] [--tag NAME ATTRIBUTE]
//               [--encoding ENC] [--] FILE...
//
// Options come before the first FILE (or "--"); an option given twice keeps its last texts.
// Each FILE is one name of the run's list, in order, handled as the window program handles
// it. The texts of the options are Unicode (UTF-8) and go into each file in the file's own
// encoding; --encoding forces one encoding for every file. Standard output gets one line per
// change record, FILE<TAB>LINE BEFORE<TAB>LINE AFTER, the lines decoded from their file's
// encoding into UTF-8, with control characters and the bytes that encoding does not hold
// escaped (\xHH). Change records are written as they arise; when a file is then not replaced, the
// message on standard error says so, and its records on standard output do not hold.
// Standard error gets the run's own Slovak messages, one a line.
//
// Exit status: 0 every named file was rewritten; 1 the run finished, but a name was missing
// or a file was not replaced; 2 bad usage, a text that is not UTF-8 or a file name that
// Windows-1250 cannot hold; 3 an I/O
// failure stopped the run.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "batch/BatchRun.h"
#include "batch/LineRewriter.h"
#include "platform/CodePage.h"
#include "platform/HandOffQueue.h"
#include "platform/IoFailure.h"

namespace {

using namespace std::string_view_literals;

constexpr int kExitDone = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIoFailure = 3;

constexpr std::string_view kUsageLine =
    "ossel-batch [--replace SEARCH REPLACEMENT] [--spaces] [--tag NAME ATTRIBUTE] [--encoding ENC] "
    "[--] FILE..."sv;

constexpr std::string_view kHelpBody =
    "\n"
    "Prep\xC3\xAD\xC5\xA1" "e ka\xC5\xBE" "d\xC3\xBD s\xC3\xBA" "bor FILE na mieste, riadok po riadku, rovnako ako tla\xC4\x8D" "idlo\n"
    "\"Vykona\xC5\xA5\" programu Ossel HTML. Texty sa pou\xC5\xBE\xC3\xAD" "vaj\xC3\xBA presne tak, ako s\xC3\xBA zadan\xC3\xA9.\n"
    "\n"
    "  --replace SEARCH REPLACEMENT  nahradi\xC5\xA5 ka\xC5\xBE" "d\xC3\xBD v\xC3\xBDskyt textu SEARCH textom REPLACEMENT\n"
    "  --spaces                      zameni\xC5\xA5 medzery na za\xC4\x8D" "iatku textov za pevn\xC3\xA9 medzery\n"
    "  --tag NAME ATTRIBUTE          do tagu NAME doplni\xC5\xA5 text ATTRIBUTE (napr. HTML 'lang=\"sk\"')\n"
    "  --encoding ENC                k\xC3\xB3" "dovanie v\xC5\xA1" "etk\xC3\xBD" "ch s\xC3\xBA" "borov (UTF-8, ISO-8859-2, CP1250...);\n"
    "                                auto (predvolen\xC3\xA9): ka\xC5\xBE" "d\xC3\xBD s\xC3\xBA" "bor pod\xC4\xBE" "a seba\n"
    "  --help                        vyp\xC3\xAD\xC5\xA1" "e t\xC3\xBA" "to pomoc\n"
    "\n"
    "Na \xC5\xA1tandardn\xC3\xBD v\xC3\xBDstup p\xC3\xAD\xC5\xA1" "e ka\xC5\xBE" "d\xC3\xBA zmenu ako FILE<TAB>P\xC3\x94VODN\xC3\x9D RIADOK<TAB>NOV\xC3\x9D RIADOK.\n"
    "N\xC3\xA1vratov\xC3\xA1 hodnota: 0 v\xC5\xA1" "etky s\xC3\xBA" "bory prep\xC3\xADsan\xC3\xA9, 1 niektor\xC3\xBD s\xC3\xBA" "bor ch\xC3\xBD" "ba alebo nebol\n"
    "prep\xC3\xADsan\xC3\xBD, 2 chybn\xC3\xA9 pou\xC5\xBE" "itie, 3 chyba vstupu alebo v\xC3\xBDstupu zastavila beh.\n"sv;

// Writes a text to standard error at once, unbuffered by us (the messages are short).
void WriteError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A Windows-1250 message as UTF-8 for the terminal; unassigned bytes are left out.
std::string MessageToUtf8(std::string_view message) {
  std::string out;
  for (unsigned char c : message) out += ossel::platform::Cp1250ByteToUtf8(c);
  return out;
}

// Standard output through a buffer of our own, written with fwrite when full.
class Output {
 public:
  Output() : data_(new char[kCapacity]) {}

  // Room for n more bytes (n <= kCapacity), writing the buffer out first when needed.
  char* Room(std::size_t n) {
    if (kCapacity - used_ < n) Flush();
    return data_.get() + used_;
  }
  void Commit(char* end) { used_ = static_cast<std::size_t>(end - data_.get()); }
  void Append(std::string_view text) {
    while (!text.empty()) {
      const std::size_t n = std::min(text.size(), kCapacity);
      char* p = Room(n);
      std::memcpy(p, text.data(), n);
      Commit(p + n);
      text.remove_prefix(n);
    }
  }
  void Append(char c) {
    *Room(1) = c;
    ++used_;
  }

  // Writes out what is buffered; false once a write has failed.
  bool Flush() {
    if (used_ != 0 && std::fwrite(data_.get(), 1, used_, stdout) != used_) failed_ = true;
    used_ = 0;
    return !failed_;
  }
  static constexpr std::size_t kCapacity = 1 << 20;

 private:
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// Whether a UTF-8 sequence is a C1 control character (U+0080 to U+009F), escaped like the
// controls below 0x20.
bool IsC1Control(std::string_view utf8) {
  return utf8.size() == 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
         static_cast<unsigned char>(utf8[1]) < 0xA0;
}

// How the lines of files in one encoding appear on standard output: each character in its
// UTF-8 form, a control character or a byte the encoding does not hold as an escape.
class LineEscaper {
 public:
  explicit LineEscaper(const ossel::platform::Encoding& encoding) : utf8_(encoding.IsUtf8()) {
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      const std::string_view utf8 = encoding.ByteToUtf8(byte);
      std::string form;
      if (byte == '\\') {
        form = "\\\\";
      } else if (byte == '\t') {
        form = "\\t";
      } else if (byte == '\r') {
        form = "\\r";
      } else if (byte < 0x20 || utf8.empty() || IsC1Control(utf8)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        form = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      } else {
        form = utf8;
      }
      std::memcpy(&forms_[b], form.data(), form.size());
      lengths_[b] = static_cast<std::uint8_t>(form.size());
    }
  }

  // Writes the escaped UTF-8 form of a line.
  void Append(std::string_view line, Output& out) const {
    constexpr std::size_t kChunk = (Output::kCapacity - kSlack) / kMaxForm;
    if (utf8_) {
      AppendUtf8(line, out);
      return;
    }
    while (!line.empty()) {
      const std::size_t n = std::min(line.size(), kChunk);
      const char* in = line.data();
      const char* end = in + n;
      char* p = out.Room(n * kMaxForm + kSlack);
#if defined(__SSE2__)
      // The loads of the plain bytes after a special one reach up to 31 bytes ahead, so
      // the line's own bytes go sixteen at a time up to 32 bytes before its end, and the
      // rest from a copy with room behind it.
      while (end - in >= 32) {
        p = Block(in, 16, p);
        in += 16;
      }
      if (in < end) {
        alignas(16) char tail[64] = {};
        const auto rest = static_cast<std::size_t>(end - in);
        std::memcpy(tail, in, rest);
        p = Block(tail, std::min<std::size_t>(rest, 16), p);
        if (rest > 16) p = Block(tail + 16, rest - 16, p);
        in = end;
      }
#endif
      while (in < end) p = Put(static_cast<unsigned char>(*in++), p);
      out.Commit(p);
      line.remove_prefix(n);
    }
  }

 private:
  static constexpr std::size_t kMaxForm = 4;  // "\\xHH", or three bytes of UTF-8
  static constexpr std::size_t kSlack = 16;   // the last sixteen-byte store may run over

#if defined(__SSE2__)
  // Writes the forms of the first `count` (1 to 16) of the sixteen bytes at `in`, of
  // which 31 may be read; returns where the next form goes. A mask marks the bytes that
  // are not printable ASCII or are a backslash (a signed compare below 0x20 catches the
  // bytes from 0x80 up as well); the plain bytes between them go with sixteen-byte
  // stores, whose part beyond the plain bytes is overwritten next.
  char* Block(const char* in, std::size_t count, char* p) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    auto special = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))))) &
                   ((1u << count) - 1);
    unsigned from = 0;
    while (special != 0) {
      const auto at = static_cast<unsigned>(__builtin_ctz(special));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)));
      p = Put(static_cast<unsigned char>(in[at]), p + (at - from));
      from = at + 1;
      special &= special - 1;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)));
    return p + (count - from);
  }
#endif

  // The same for a UTF-8 line: the plain ASCII between the special bytes is found sixteen
  // bytes at a time and copied; a valid sequence goes as it is (a C1 control escaped byte
  // by byte), every byte of an invalid one as \xHH.
  void AppendUtf8(std::string_view line, Output& out) const {
    constexpr std::size_t kChunk = (Output::kCapacity - kSlack) / kMaxForm;
    while (!line.empty()) {
      // A chunk ends at a sequence's start, so that no sequence is cut.
      std::size_t n = std::min(line.size(), kChunk);
      for (int back = 0;
           back < 3 && n < line.size() && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80;
           ++back) {
        --n;
      }
      const char* in = line.data();
      const char* const end = in + n;
      char* p = out.Room(n * kMaxForm + kSlack);
      while (in < end) {
        const char* plain = in;
#if defined(__SSE2__)
        while (end - plain >= 16) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plain));
          const auto special = static_cast<unsigned>(_mm_movemask_epi8(
              _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                           _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
          if (special != 0) {
            plain += __builtin_ctz(special);
            break;
          }
          plain += 16;
        }
#endif
        while (plain < end && static_cast<unsigned char>(*plain) >= 0x20 &&
               static_cast<unsigned char>(*plain) < 0x80 && *plain != '\\') {
          ++plain;
        }
        std::memcpy(p, in, static_cast<std::size_t>(plain - in));
        p += plain - in;
        in = plain;
        if (in == end) break;
        const auto byte = static_cast<unsigned char>(*in);
        if (byte < 0x80) {
          p = Put(byte, p);
          ++in;
          continue;
        }
        const std::size_t length = ossel::platform::Utf8SequenceLength(
            std::string_view(in, static_cast<std::size_t>(end - in)));
        if (length == 0 || IsC1Control(std::string_view(in, length))) {
          const std::size_t escaped = length == 0 ? 1 : length;
          for (std::size_t i = 0; i < escaped; ++i) p = Hex(static_cast<unsigned char>(in[i]), p);
          in += escaped;
        } else {
          std::memcpy(p, in, length);
          p += length;
          in += length;
        }
      }
      out.Commit(p);
      line.remove_prefix(n);
    }
  }

  // Writes \xHH for one byte at p; returns where the next form goes.
  static char* Hex(unsigned char byte, char* p) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    p[0] = '\\';
    p[1] = 'x';
    p[2] = kHex[byte >> 4];
    p[3] = kHex[byte & 15];
    return p + 4;
  }

  // Writes the form of one byte at p (four bytes, of which its length count); returns
  // where the next form goes.
  char* Put(unsigned char byte, char* p) const {
    std::memcpy(p, &forms_[byte], kMaxForm);
    return p + lengths_[byte];
  }

  std::uint32_t forms_[256] = {};   // the bytes of each form, padded
  std::uint8_t lengths_[256] = {};
  bool utf8_;
};

// The rows on their way to standard output. The run hands each row over as it arises;
// the rows are copied into batches (the run's views end with the call), and a full batch
// goes to a thread of its own, which escapes its rows and writes them out while the run
// reads and writes on. The run waits only when every batch is in use. A run whose rows
// fit in one batch starts no thread; a row larger than a batch, and every row when no
// thread can be started, is escaped by the caller once the thread is idle.
class RowWriter {
 public:
  RowWriter() = default;
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  // Writes out what is still handed over and ends the thread; never throws.
  ~RowWriter() {
    if (queue_) queue_->Stop(Queue::AtStop::kFinishQueued);
  }

  // Adds one row: FILE<TAB>BEFORE<TAB>AFTER, the lines in `encoding`. Throws std::bad_alloc.
  void Add(const std::string& file, std::string_view before, std::string_view after,
           const ossel::platform::Encoding* encoding) {
    const std::size_t size = sizeof(Header) + before.size() + after.size();
    if (size > kBatchBytes) {
      // Too large for a batch: the rows before it first, then this one here.
      WaitIdle();
      Escape(file, before, after, encoding);
      return;
    }
    if (kBatchBytes - current_.used < size) Send();
    if (!current_.data) current_.data = std::make_unique<char[]>(kBatchBytes);
    // The header field by field, from registers: a header built on the stack and copied
    // whole would be read back in wider pieces than it was written, which stalls.
    char* p = current_.data.get() + current_.used;
    const std::string* const name = &file;
    const std::size_t beforeSize = before.size();
    const std::size_t afterSize = after.size();
    std::memcpy(p + offsetof(Header, file), &name, sizeof name);
    std::memcpy(p + offsetof(Header, before), &beforeSize, sizeof beforeSize);
    std::memcpy(p + offsetof(Header, after), &afterSize, sizeof afterSize);
    std::memcpy(p + offsetof(Header, encoding), &encoding, sizeof encoding);
    p += sizeof(Header);
    if (!before.empty()) std::memcpy(p, before.data(), before.size());
    p += before.size();
    if (!after.empty()) std::memcpy(p, after.data(), after.size());
    current_.used += size;
  }

  // Writes every row added so far to standard output; false once a write has failed.
  [[nodiscard]] bool Flush() {
    WaitIdle();
    return out_.Flush();
  }

 private:
  static constexpr std::size_t kBatchBytes = 128 * 1024;
  static constexpr std::size_t kBatches = 4;  // the one being filled and those in hand

  struct Header {
    const std::string* file;
    std::size_t before;
    std::size_t after;
    const ossel::platform::Encoding* encoding;
  };
  struct Batch {
    std::unique_ptr<char[]> data;
    std::size_t used = 0;
  };

  void Escape(const std::string& file, std::string_view before, std::string_view after,
              const ossel::platform::Encoding* encoding) {
    const LineEscaper& escaper = EscaperFor(*encoding);
    out_.Append(file);
    out_.Append('\t');
    escaper.Append(before, out_);
    out_.Append('\t');
    escaper.Append(after, out_);
    out_.Append('\n');
  }

  // The escaper of an encoding, made at its first row. Used only by whoever escapes.
  const LineEscaper& EscaperFor(const ossel::platform::Encoding& encoding) {
    if (&encoding == lastEncoding_) return *lastEscaper_;
    std::unique_ptr<LineEscaper>& escaper = escapers_[&encoding];
    if (!escaper) escaper = std::make_unique<LineEscaper>(encoding);
    lastEncoding_ = &encoding;
    lastEscaper_ = escaper.get();
    return *escaper;
  }

  void EscapeBatch(const Batch& batch) {
    const char* p = batch.data.get();
    const char* const end = p + batch.used;
    while (p < end) {
      Header header{};
      std::memcpy(&header, p, sizeof header);
      p += sizeof header;
      const std::string_view before(p, header.before);
      p += header.before;
      const std::string_view after(p, header.after);
      p += header.after;
      Escape(*header.file, before, after, header.encoding);
    }
  }

  // Hands the current batch to the thread and takes an empty one; without a thread, or
  // when none can be started, escapes it here.
  void Send() {
    if (current_.used == 0) return;
    if (!queue_ && !noThread_) {
      try {
        queue_ = std::make_unique<Queue>(
            [this](Batch& batch) {
              EscapeBatch(batch);
              batch.used = 0;
            },
            kBatches - 1);
      } catch (const std::system_error&) {
        noThread_ = true;
      }
    }
    if (!queue_) {
      EscapeBatch(current_);
      current_.used = 0;
      return;
    }
    queue_->Hand(current_);
    current_.used = 0;
  }

  // Returns when every row added so far has been escaped into the output buffer, which
  // then belongs to the caller until the next batch is sent.
  void WaitIdle() {
    if (!queue_) {
      EscapeBatch(current_);
      current_.used = 0;
      return;
    }
    Send();
    queue_->Drain();
  }

  using Queue = ossel::platform::HandOffQueue<Batch>;

  // What the thread works with and what the caller works with each start a cache line
  // of their own: a line written by both would go back and forth between their cores on
  // every row. The queue's own state lies apart, where it was allocated.
  alignas(64) std::map<const ossel::platform::Encoding*, std::unique_ptr<LineEscaper>> escapers_;
  const ossel::platform::Encoding* lastEncoding_ = nullptr;
  const LineEscaper* lastEscaper_ = nullptr;
  Output out_;
  alignas(64) Batch current_;
  bool noThread_ = false;
  std::unique_ptr<Queue> queue_;  // the thread and the batches in hand
};

// The observer of the terminal: rows on standard output, messages on standard error, and
// a progress line when standard error is a terminal and the run takes over a second.
class TerminalObserver final : public ossel::BatchObserver {
 public:
  explicit TerminalObserver(const std::vector<std::string>& givenNames)
      : givenNames_(givenNames),
        progress_(isatty(STDERR_FILENO) == 1),
        start_(std::chrono::steady_clock::now()) {
  }

  [[nodiscard]] int ExitStatus() const { return incomplete_ ? kExitIncomplete : kExitDone; }
  // False when standard output could not be written.
  [[nodiscard]] bool Flush() {
    return rows_.Flush() && std::fflush(stdout) == 0 && !std::ferror(stdout);
  }

  void OnEmptyField(std::string_view message) override { Message(message); }
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view, std::string_view message) override {
    ++index_;
    incomplete_ = true;
    Message(message);
  }
  void OnFileBegin(std::string_view) override {
    current_ = &givenNames_[index_++];
    fileRows_ = 0;
    ShowProgress(0, true);
  }
  void OnChange(const ossel::ChangeRecord& record) override {
    ++fileRows_;
    rows_.Add(*current_, record.lineBefore, record.lineAfter, record.encoding);
  }
  void OnProgress(const ossel::FileProgress& progress) override {
    ShowProgress(progress.linesRead, false);
  }
  void OnFileNote(std::string_view message) override { Message(message); }
  void OnFileReplaced() override { keptRows_ += fileRows_; }
  void OnFileNotReplaced(std::string_view message) override {
    incomplete_ = true;
    Message(message);
  }
  void OnRunEnd() noexcept override { ClearProgress(); }
  [[nodiscard]] bool HasChanges() const override { return keptRows_ != 0; }
  void OnNoChanges(std::string_view message) override { Message(message); }
  void OnReport() override {}

  // A message on standard error, one a line; the rows before it are written first.
  void Message(std::string_view cp1250) {
    (void)Flush();
    ClearProgress();
    WriteError(MessageToUtf8(cp1250) + '\n');
  }

 private:
  void ShowProgress(std::uint64_t linesRead, bool newFile) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    if (!newFile && now - lastShown_ < std::chrono::milliseconds(200)) return;
    lastShown_ = now;
    // "Súbor 3/10: 1048576 riadkov  NAME"
    std::string line = "\r\x1B[KS\xC3\xBA" "bor " + std::to_string(index_) + "/" +
                       std::to_string(givenNames_.size()) + ": " + std::to_string(linesRead) +
                       " riadkov  " + *current_;
    WriteError(line);
    shown_ = true;
  }
  void ClearProgress() noexcept {
    if (shown_) WriteError("\r\x1B[K");
    shown_ = false;
  }

  const std::vector<std::string>& givenNames_;
  const std::string* current_ = nullptr;
  std::size_t index_ = 0;
  std::uint64_t fileRows_ = 0;
  std::uint64_t keptRows_ = 0;
  bool incomplete_ = false;
  bool progress_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastShown_{};
  RowWriter rows_;
};

int UsageError(std::string_view problem) {
  WriteError("ossel-batch: " + std::string(problem) + "\nPou\xC5\xBEitie: " +
             std::string(kUsageLine) + "\n");
  return kExitUsage;
}

// The Windows-1250 form of a command-line text, or nullopt after the message was shown.
// The text of a rule's option as given, or nullopt after the message was shown when it is
// not UTF-8.
std::optional<std::string> RuleText(const char* argument) {
  if (ossel::platform::IsValidUtf8(argument)) return std::string(argument);
  // "Text „…“ nie je zapísaný v UTF-8."
  WriteError("ossel-batch: text \xE2\x80\x9E" + std::string(argument) +
             "\xE2\x80\x9C nie je zap\xC3\xADsan\xC3\xBD v UTF-8.\n");
  return std::nullopt;
}

// The Windows-1250 form of a file name, or nullopt after the message was shown.
std::optional<std::string> ArgumentText(const char* argument) {
  auto text = ossel::platform::Utf8ToCp1250(argument);
  if (!text) {
    // "Text „…“ obsahuje znak, ktorý kódovanie Windows-1250 nevie zapísať."
    WriteError("ossel-batch: text \xE2\x80\x9E" + std::string(argument) +
               "\xE2\x80\x9C obsahuje znak, ktor\xC3\xBD k\xC3\xB3" "dovanie Windows-1250 "
               "nevie zap\xC3\xADsa\xC5\xA5.\n");
  }
  return text;
}

// The whole command; throws what the code page or the run throws.
int Run(int argc, char** argv) {
  ossel::RewriteSettings settings;
  ossel::RunOptions options;
  int i = 1;
  auto missingOperands = [](std::string_view option) {
    return UsageError("prep\xC3\xADna\xC4\x8D " + std::string(option) +
                      " potrebuje dva texty.");  // "prepínač X potrebuje dva texty."
  };
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help") {
      std::printf("Pou\xC5\xBEitie: %s\n%s", std::string(kUsageLine).c_str(),
                  std::string(kHelpBody).c_str());
      return std::fflush(stdout) == 0 ? kExitDone : kExitIoFailure;
    }
    if (arg == "--version") {
      std::printf("ossel-batch (Ossel HTML) %s\n", OSSEL_VERSION);
      return std::fflush(stdout) == 0 ? kExitDone : kExitIoFailure;
    }
    if (arg == "--replace" || arg == "--tag") {
      if (i + 2 >= argc) return missingOperands(arg);
      auto first = RuleText(argv[i + 1]);
      auto second = RuleText(argv[i + 2]);
      if (!first || !second) return kExitUsage;
      if (arg == "--replace") {
        settings.replaceRule = true;
        settings.searchText = std::move(*first);
        settings.replacementText = std::move(*second);
      } else {
        settings.tagRule = true;
        settings.tagName = std::move(*first);
        settings.attributeText = std::move(*second);
      }
      i += 2;
      continue;
    }
    if (arg == "--spaces") {
      settings.spaceRule = true;
      continue;
    }
    if (arg == "--encoding") {
      if (i + 1 >= argc) {
        // "prepínač --encoding potrebuje názov kódovania."
        return UsageError("prep\xC3\xADna\xC4\x8D --encoding potrebuje n\xC3\xA1zov k\xC3\xB3" "dovania.");
      }
      const std::string name = argv[++i];
      if (name != "auto" && ossel::platform::Encoding::Find(name) == nullptr) {
        if (ossel::platform::Encoding::IsKnownToIconv(name)) {
          // "súbory v kódovaní X program nevie upravovať."
          return UsageError("s\xC3\xBA" "bory v k\xC3\xB3" "dovan\xC3\xAD " + name +
                            " program nevie upravova\xC5\xA5.");
        }
        return UsageError("nezn\xC3\xA1me k\xC3\xB3" "dovanie " + name + ".");  // "neznáme kódovanie X."
      }
      options.encoding = name;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("nezn\xC3\xA1my prep\xC3\xADna\xC4\x8D " + std::string(arg) + ".");
    }
    break;
  }
  if (i >= argc) return UsageError("ch\xC3\xBD" "baj\xC3\xBA s\xC3\xBA" "bory.");

  std::vector<std::string> given(argv + i, argv + argc);
  std::vector<std::string> names;
  names.reserve(given.size());
  for (const std::string& name : given) {
    auto converted = ArgumentText(name.c_str());
    if (!converted) return kExitUsage;
    names.push_back(std::move(*converted));
  }

  TerminalObserver observer(given);
  try {
    ossel::RunBatch(names, settings, observer, options);
  } catch (const ossel::platform::IoFailure& failure) {
    observer.Message(ossel::platform::WithFullStop(failure.Message()));
    return kExitIoFailure;
  } catch (...) {
    (void)observer.Flush();  // the rows so far, before the failure's message
    throw;
  }
  if (!observer.Flush()) {
    WriteError("ossel-batch: \xC5\xA1tandardn\xC3\xBD v\xC3\xBDstup sa nepodarilo zap\xC3\xADsa\xC5\xA5.\n");
    return kExitIoFailure;
  }
  return observer.ExitStatus();
}

}  // namespace

int main(int argc, char** argv) {
  // Any other failure (no code-page converter, no memory) ends the command as an I/O
  // failure does, with its message; the rows before it have been written out.
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    WriteError(ossel::platform::WithFullStop(failure.what()) + "\n");
  } catch (...) {
    WriteError("Unknown failure.\n");
  }
  return kExitIoFailure;
}
