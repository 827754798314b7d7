#include "cli/DiffPrinter.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Process.h"

namespace ossel::cli {
namespace {

constexpr std::size_t kContext = 3;
constexpr std::size_t kReadSize = 64 * 1024;

constexpr std::string_view kBold = "\x1B[1m";
constexpr std::string_view kCyan = "\x1B[36m";
constexpr std::string_view kRed = "\x1B[31m";
constexpr std::string_view kGreen = "\x1B[32m";
constexpr std::string_view kReset = "\x1B[m";

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A growing string as a sink of TerminalEscape.
struct StringSink {
  static constexpr std::size_t kCapacity = 64 * 1024;
  std::string& text;
  char* Room(std::size_t n) {
    const std::size_t used = text.size();
    text.resize(used + n);
    return text.data() + used;
  }
  void Commit(char* end) { text.resize(static_cast<std::size_t>(end - text.data())); }
};

// Whether git quotes a name holding this byte.
bool NeedsQuote(unsigned char c) { return c < 0x20 || c >= 0x7F || c == '"' || c == '\\'; }

}  // namespace

DiffPrinter::~DiffPrinter() { Close(); }

std::string DiffPrinter::HeaderName(std::string_view prefix, std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  std::string whole = std::string(prefix) + std::string(name);
  bool quote = false;
  for (const char c : whole) quote = quote || NeedsQuote(static_cast<unsigned char>(c));
  if (!quote) return whole;
  std::string quoted = "\"";
  for (const char c : whole) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        if (NeedsQuote(byte)) {
          const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                static_cast<char>('0' + ((byte >> 3) & 7)),
                                static_cast<char>('0' + (byte & 7))};
          quoted.append(octal, sizeof octal);
        } else {
          quoted += c;
        }
    }
  }
  return quoted + '"';
}

void DiffPrinter::Begin(std::string_view name) {
  Close();
  name_ = name;
  encoding_ = nullptr;
  opened_ = atEnd_ = failed_ = headerDone_ = hunkOpen_ = false;
  buffer_.clear();
  from_ = 0;
  lineNo_ = 0;
  hunk_.clear();
  lead_.clear();
  gap_.clear();
  minus_.clear();
  plus_.clear();
}

void DiffPrinter::Close() noexcept {
  if (fd_ >= 0) platform::CloseDescriptor(fd_);
  fd_ = -1;
}

std::string DiffPrinter::TakeProblem() { return std::exchange(problem_, {}); }

// The file's next line; false at its end, or when it cannot be read (problem_ says so).
bool DiffPrinter::NextLine(Line& line) {
  for (;;) {
    const std::size_t feed = buffer_.find('\n', from_);
    if (feed != std::string::npos) {
      const bool cr = feed > from_ && buffer_[feed - 1] == '\r';
      line.text.assign(buffer_, from_, feed - from_ - (cr ? 1 : 0));
      line.end = cr ? "\r\n" : "\n";
      from_ = feed + 1;
      ++lineNo_;
      return true;
    }
    if (atEnd_) {
      std::string_view rest(buffer_.data() + from_, buffer_.size() - from_);
      if (rest.ends_with('\x1A')) rest.remove_suffix(1);
      from_ = buffer_.size();
      if (rest.empty()) return false;
      line.text.assign(rest);
      line.end.clear();
      ++lineNo_;
      return true;
    }
    buffer_.erase(0, from_);
    from_ = 0;
    const std::size_t used = buffer_.size();
    buffer_.resize(used + kReadSize);
    const long n = fd_ < 0 ? -1 : platform::ReadSome(fd_, buffer_.data() + used, kReadSize);
    if (n < 0) {
      const int error = fd_ < 0 ? EBADF : errno;
      buffer_.resize(used);
      const char* code = ::strerrorname_np(error);
      // "rozdiel sa nedá ukázať: súbor sa nepodarilo prečítať (chyba systému EIO)."
      if (problem_.empty()) {
        problem_ = "rozdiel sa nedá ukázať: súbor sa nepodarilo "
                   "prečítať (chyba systému " +
                   (code != nullptr ? std::string(code) : std::to_string(error)) + ").";
      }
      atEnd_ = true;
      buffer_.resize(from_);
      return false;
    }
    buffer_.resize(used + static_cast<std::size_t>(n));
    if (n == 0) atEnd_ = true;
  }
}

void DiffPrinter::Change(std::uint64_t lineNumber, std::string_view before, std::string_view after,
                         const platform::Encoding& encoding, std::string& out) {
  encoding_ = &encoding;
  if (!opened_) {
    opened_ = true;
    fd_ = platform::OpenForReading(name_);
  }
  if (failed_) return;
  Line line;
  while (lineNo_ + 1 < lineNumber && NextLine(line)) Unchanged(std::move(line), out);
  if (lineNo_ + 1 == lineNumber && NextLine(line)) {
    // The run reads a UTF-8 byte-order mark as no part of the first line; it stays on both
    // sides.
    const bool marked = lineNumber == 1 && line.text != before &&
                        line.text.starts_with(kUtf8Mark) &&
                        std::string_view(line.text).substr(kUtf8Mark.size()) == before;
    if (line.text == before || marked) {
      AddChange(std::move(line),
                (marked ? std::string(kUtf8Mark) : std::string()) + std::string(after));
      return;
    }
    Unchanged(std::move(line), out);
  }
  // The file's line no longer reads as the change's old text (or is gone): the diff of the
  // file stops here.
  failed_ = true;
  // "rozdiel sa nedá ukázať: riadky súboru sa medzitým zmenili."
  if (problem_.empty()) {
    problem_ = "rozdiel sa nedá ukázať: riadky "
               "súboru sa medzitým zmenili.";
  }
}

// The file's line `line`, read last, becomes `after`: it opens a hunk, or joins the one open.
void DiffPrinter::AddChange(Line line, std::string after) {
  if (!hunkOpen_) {
    hunkOpen_ = true;
    hunkStart_ = lineNo_ - lead_.size();
    hunkLines_ = 0;
    hunk_.clear();
    for (const Line& lead : lead_) Emit(' ', lead, hunk_);
    hunkLines_ += lead_.size();
    lead_.clear();
  } else if (!gap_.empty()) {
    EndRun();
    for (const Line& context : gap_) Emit(' ', context, hunk_);
    hunkLines_ += gap_.size();
    gap_.clear();
  }
  Line changed{std::move(after), line.end};
  minus_.push_back(std::move(line));
  plus_.push_back(std::move(changed));
  ++hunkLines_;
}

void DiffPrinter::Unchanged(Line line, std::string& out) {
  if (!hunkOpen_) {
    lead_.push_back(std::move(line));
    if (lead_.size() > kContext) lead_.pop_front();
    return;
  }
  gap_.push_back(std::move(line));
  if (gap_.size() <= 2 * kContext) return;
  // Too far from the next change to join it: the hunk ends with three lines of this gap,
  // and the last three are the next one's lead.
  EndRun();
  for (std::size_t i = 0; i < kContext; ++i) Emit(' ', gap_[i], hunk_);
  hunkLines_ += kContext;
  for (std::size_t i = gap_.size() - kContext; i < gap_.size(); ++i) {
    lead_.push_back(std::move(gap_[i]));
  }
  gap_.clear();
  CloseHunk(out);
}

// The run of changed lines gathered goes into the hunk: its old lines, then its new ones.
void DiffPrinter::EndRun() {
  for (const Line& line : minus_) Emit('-', line, hunk_);
  for (const Line& line : plus_) Emit('+', line, hunk_);
  minus_.clear();
  plus_.clear();
}

void DiffPrinter::CloseHunk(std::string& out) {
  EndRun();
  if (!headerDone_) {
    headerDone_ = true;
    for (const auto& [mark, prefix] : {std::pair{"--- ", "a/"}, std::pair{"+++ ", "b/"}}) {
      if (color_) out += kBold;
      out += mark;
      out += HeaderName(prefix, name_);
      if (color_) out += kReset;
      out += '\n';
    }
  }
  // A side of one line is told without its count, as diff -u tells it.
  const std::string range = std::to_string(hunkStart_) +
                            (hunkLines_ == 1 ? std::string() : "," + std::to_string(hunkLines_));
  if (color_) out += kCyan;
  out += "@@ -" + range + " +" + range + " @@";
  if (color_) out += kReset;
  out += '\n';
  out += hunk_;
  hunk_.clear();
  hunkOpen_ = false;
}

void DiffPrinter::Emit(char mark, const Line& line, std::string& out) {
  const std::string_view colour = !color_ ? "" : mark == '-' ? kRed : mark == '+' ? kGreen : "";
  out += colour;
  out += mark;
  const platform::Encoding& encoding =
      encoding_ != nullptr ? *encoding_ : platform::Encoding::Utf8();
  std::unique_ptr<TerminalEscape>& escaper = escapers_[&encoding];
  if (!escaper) escaper = std::make_unique<TerminalEscape>(encoding);
  StringSink sink{out};
  escaper->AppendDecoded(line.text, sink);
  if (!colour.empty()) out += kReset;
  if (line.end.empty()) {
    out += "\n\\ No newline at end of file\n";
  } else {
    out += line.end;
  }
}

void DiffPrinter::End(std::string& out) {
  if (hunkOpen_) {
    Line line;
    while (gap_.size() < kContext && NextLine(line)) gap_.push_back(std::move(line));
    EndRun();
    for (const Line& context : gap_) Emit(' ', context, hunk_);
    hunkLines_ += gap_.size();
    gap_.clear();
    CloseHunk(out);
  }
  Close();
}

void DiffPrinter::Drop() noexcept {
  hunkOpen_ = false;
  hunk_.clear();
  minus_.clear();
  plus_.clear();
  Close();
}

}  // namespace ossel::cli
