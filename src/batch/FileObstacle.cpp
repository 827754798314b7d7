#include "batch/FileObstacle.h"

#include <cerrno>
#include <cstring>

namespace ossel {
namespace {

// The cause of an errno that says the same at every step; empty for the others.
std::string_view CommonCause(int err) {
  switch (err) {
    case EPERM:
      return "operácia nie je povolená";
    case EROFS:
      return "súborový systém je pripojený len na čítanie";
    case ENAMETOOLONG:
      return "názov je dlhší, ako súborový systém dovoľuje";
    case ENOENT:
      return "súbor alebo priečinok nie je";
    case ENOTDIR:
      return "časť cesty nie je priečinok";
    case ELOOP:
      return "príliš veľa symbolických odkazov";
    case EMFILE:
    case ENFILE:
      return "je otvorených príliš veľa súborov";
    case ENOMEM:
      return "nedostatok pamäte";
    case EFBIG:
      return "súbor by prekročil najväčšiu dovolenú veľkosť";
    case EIO:
      return "chyba vstupu alebo výstupu zariadenia";
    case ENOSPC:
      return "na disku nie je voľné miesto";
    case EDQUOT:
      return "disková kvóta je vyčerpaná";
    case EAGAIN:
    case ETXTBSY:
      return "súbor má uzamknutý iný program";
    default:
      return {};
  }
}

}  // namespace

std::string FailureCause(FileStep step, const platform::IoFailure& failure) {
  const int err = failure.Errno();
  if (err == EACCES) {
    if (step == FileStep::kCreateTemp || step == FileStep::kFolder) {
      return "do priečinka nemáte právo zapisovať";
    }
    return "súbor nemáte právo čítať";
  }
  if (const std::string_view common = CommonCause(err); !common.empty()) {
    return std::string(common);
  }
  if (err != 0) {
    const char* name = ::strerrorname_np(err);
    return "chyba systému " + std::string(name != nullptr ? name : std::to_string(err));
  }
  // A refusal of the layer itself, not from a system call.
  switch (failure.Code()) {
    case platform::kErrorSharingViolation:
      return "súbor má uzamknutý iný program";
    case platform::kErrorAccessDenied:
      return step == FileStep::kCreateTemp
                 ? "pod týmto názvom už je súbor, ktorý tento beh nevytvoril"
                 : "nie je to obyčajný súbor";
    case platform::kErrorFileNotFound:
      return "názov nemá tvar, ktorý súborový systém pozná";
    default:
      return platform::IoErrorMessage(failure.Code());
  }
}

std::string StepDetail(FileStep step, std::string_view name, const platform::IoFailure& failure) {
  std::string text;
  switch (step) {
    case FileStep::kFolder:
      text = "Priečinok súboru sa nepodarilo otvoriť";
      break;
    case FileStep::kOpen:
      text = "Súbor sa nepodarilo otvoriť na čítanie";
      break;
    case FileStep::kCheckAccess:
      text = "Nepodarilo sa zistiť, či súbor smiete prepísať";
      break;
    case FileStep::kRead:
      text = "Súbor sa nepodarilo prečítať";
      break;
    case FileStep::kCreateTemp:
      text = "Dočasný súbor " + std::string(name) + "$$$ sa nepodarilo vytvoriť";
      break;
    case FileStep::kWriteTemp:
      text = "Súbor sa nepodarilo prepísať do dočasného súboru " + std::string(name) + "$$$";
      break;
    case FileStep::kSync:
      text = "Nový text sa nepodarilo zapísať na disk";
      break;
  }
  text += " (" + FailureCause(step, failure) + ").";
  if (step == FileStep::kCreateTemp && failure.Errno() == 0 &&
      failure.Code() == platform::kErrorAccessDenied) {
    // Only the user can tell whether someone still works on the file; say how to go on.
    text += " Ak so súborom " + std::string(name) + " nikto nepracuje, súbor " + std::string(name) +
            "$$$ môžete odstrániť a beh zopakovať.";
  }
  return text;
}

std::string ObstacleMessage(std::string_view name, FileStep step,
                            const platform::IoFailure& failure) {
  return "Súbor " + std::string(name) + " nebol zmenený. " +
         platform::WithFullStop(failure.Message()) + " " + StepDetail(step, name, failure);
}

std::string OutOfMemoryMessage(std::string_view name) {
  return "Súbor " + std::string(name) + " nebol zmenený: nedostatok pamäte.";
}

std::string FolderOfName(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(name.substr(0, slash));
}

std::string FolderSyncDetail(std::string_view folder, const platform::IoFailure& failure) {
  return "Priečinok " + std::string(folder) + " sa nepodarilo zapísať na disk (" +
         FailureCause(FileStep::kSync, failure) + ").";
}

std::string UnconfirmedMessage(std::string_view name, std::string_view folder,
                               const platform::IoFailure& failure) {
  return "Súbor " + std::string(name) +
         " má nový text, ale nie je potvrdený: po výpadku napájania sa môže vrátiť pôvodný. " +
         platform::WithFullStop(failure.Message()) + " " + FolderSyncDetail(folder, failure);
}

}  // namespace ossel
