#include "helpers/OsselSubory.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/LocalTime.h"

namespace ossel {
namespace {

// FitToWidth never adds more blanks than this.
constexpr std::size_t kBlankFiller = 106;

// Where each letter of a name starts: a valid UTF-8 sequence, or a byte that starts none.
std::vector<std::size_t> LetterStarts(std::string_view name) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < name.size();) {
    starts.push_back(at);
    at += std::max<std::size_t>(1, platform::Utf8SequenceLength(name.substr(at)));
  }
  return starts;
}

}  // namespace

std::string FitToWidth(std::string_view text, std::uint8_t width) {
  const std::size_t length = text.size();
  const std::size_t w = width;
  if (length > w) {
    std::string out(text.substr(0, 3));
    out += "...";
    if (w > 6) out += text.substr(length - w + 6);
    return out;
  }
  std::string out(text);
  out.append(std::min(w - length, kBlankFiller), ' ');
  return out;
}

std::string FitNameToWidth(std::string_view name, std::uint8_t width) {
  const std::vector<std::size_t> starts = LetterStarts(name);
  const std::size_t letters = starts.size();
  const std::size_t w = width;
  if (letters > w) {
    // The first three letters: all of a name of fewer.
    const std::size_t headEnd = letters > 3 ? starts[3] : name.size();
    std::string out(name.substr(0, headEnd));
    out += "...";
    if (w > 6) out += name.substr(starts[letters - (w - 6)]);
    return out;
  }
  std::string out(name);
  out.append(std::min(w - letters, kBlankFiller), ' ');
  return out;
}

void CopyFileDate(const std::string& sourceName, const std::string& targetName) {
  namespace fs = platform;
  try {
    // The time the source hands on, as a run hands it on to a file it rewrites; none
    // when the source is missing, a folder, or outside the years a time in transit covers.
    std::optional<std::int64_t> seconds;
    if (const auto entry = fs::FindFile(sourceName); entry && !entry->folder) {
      seconds = fs::HandedOnTime(entry->modifiedSeconds);
    }
    const auto setTime = [&seconds](fs::WritableFile& target) {
      if (seconds) (void)target.SetModificationTime(*seconds);
    };

    if (auto target = fs::WritableFile::OpenExisting(targetName)) {
      setTime(*target);
      target->Close();
      return;
    }

    // The open may have failed because the target is read-only: take the
    // attribute away for the moment and put it back before the target closes.
    const auto attributes = fs::GetFileAttributes(targetName);
    if (!attributes || !attributes->ReadOnly()) return;
    (void)fs::SetFileAttributes(targetName, attributes->WithReadOnly(false));
    auto target = fs::WritableFile::OpenExisting(targetName);
    if (target) setTime(*target);
    if (const auto again = fs::GetFileAttributes(targetName)) {
      (void)fs::SetFileAttributes(targetName, again->WithReadOnly(true));
    }
    if (target) target->Close();
  } catch (...) {
    // Reports nothing: a failure leaves the target's time as it was.
  }
}

}  // namespace ossel
