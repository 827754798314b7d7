#include "batch/BatchRun.h"

#include <algorithm>

#include "batch/FileListText.h"
#include "helpers/OsselSubory.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/IoFailure.h"

namespace ossel {
namespace {

constexpr std::uint8_t kFileColumnWidth = 40;
// OnProgress is called whenever the line count of a file reaches a multiple of this.
constexpr std::uint64_t kProgressLines = 1 << 16;

// "Súbor " + name
std::string FileMessageStart(std::string_view name) {
  std::string message = "S\xFA" "bor ";
  message += name;
  return message;
}

[[nodiscard]] bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// What became of one file that was read and written out.
struct FileOutcome {
  bool replaced = false;
  std::string message;  // why not, when not
};

// Rewrites one existing file of the list through its temporary file. Throws IoFailure.
FileOutcome RewriteFile(const std::string& name, const RewriteSettings& settings,
                        BatchObserver& observer) {
  const std::string column = FitToWidth(name, kFileColumnWidth);
  platform::FileLocation location(name);
  platform::InputFile input(location);
  platform::TempFile temp(location);

  LineRewriter rewriter;
  std::string_view line;  // in the reader's buffer, valid until the next ReadLine
  std::string rewritten;
  std::uint64_t lines = 0;
  while (input.ReadLine(line)) {
    rewriter.RewriteLine(line, settings, rewritten);
    temp.WriteLine(rewritten);
    if (rewritten != line) observer.OnChange(ChangeRecord{column, line, rewritten});
    if (++lines % kProgressLines == 0) observer.OnProgress(lines);
  }
  input.Close();

  const platform::ReplaceOutcome outcome = temp.Commit();
  switch (outcome.kind) {
    case platform::ReplaceOutcome::Kind::kReplaced:
      return {true, {}};
    case platform::ReplaceOutcome::Kind::kRefusedReadOnly:
      return {false, ReadOnlyFileMessage(name)};
    case platform::ReplaceOutcome::Kind::kNotReplaced:
      break;
  }
  return {false, NotReplacedMessage(name, platform::IoErrorMessage(outcome.code))};
}

}  // namespace

std::string MissingFileMessage(std::string_view name) {
  return FileMessageStart(name) + " neexistuje.";
}

std::string ReadOnlyFileMessage(std::string_view name) {
  // "Súbor NAME je len na čítanie, a preto nebol zmenený."
  return FileMessageStart(name) + " je len na \xE8\xED" "tanie, a preto nebol zmenen\xFD.";
}

std::string NotReplacedMessage(std::string_view name, std::string_view reason) {
  // "Súbor NAME sa nepodarilo nahradiť novým textom (REASON), a preto nebol zmenený."
  std::string message = FileMessageStart(name) + " sa nepodarilo nahradi\x9D nov\xFDm textom";
  if (!reason.empty()) {
    message += " (";
    message += reason;
    message += ')';
  }
  message += ", a preto nebol zmenen\xFD.";
  return message;
}

bool IsBlankFieldText(std::string_view fieldText) {
  return std::all_of(fieldText.begin(), fieldText.end(), IsBlank);
}

void BatchRun(std::string_view fieldText, const RewriteSettings& settings,
              BatchObserver& observer) {
  if (IsBlankFieldText(fieldText)) {
    observer.OnEmptyField(kEmptyFieldMessage);
    return;
  }
  const std::vector<std::string> names = SplitFileListText(fieldText);
  observer.OnNameList(names);
  RunBatch(names, settings, observer);
}

void RunBatch(std::span<const std::string> names, const RewriteSettings& settings,
              BatchObserver& observer) {
  // The code-page table that turns names into native ones is made on its first use; make
  // it here, where its failure (no iconv converter) still reaches the caller, rather than
  // inside the existence test, which cannot report one.
  (void)platform::Cp1250ByteToUtf8(0);
  observer.OnRunBegin();
  try {
    for (const std::string& name : names) {
      if (!platform::IsExistingFile(name)) {
        observer.OnMissingFile(name, MissingFileMessage(name));
        continue;
      }
      observer.OnFileBegin(name);
      const FileOutcome outcome = RewriteFile(name, settings, observer);
      if (outcome.replaced) {
        observer.OnFileReplaced();
      } else {
        observer.OnFileNotReplaced(outcome.message);
      }
    }
  } catch (...) {
    observer.OnRunEnd();
    throw;
  }
  observer.OnRunEnd();
  if (observer.HasChanges()) {
    observer.OnReport();
  } else {
    observer.OnNoChanges(kNoChangesMessage);
  }
}

}  // namespace ossel
