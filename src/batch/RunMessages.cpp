// The batch run's texts; the contract is in RunMessages.h.
#include "batch/RunMessages.h"

namespace ossel {

// The name goes in byte for byte, and nothing is added between the parts, so `rest` brings its own
// leading space and closing full stop: "a.htm" with " neexistuje." gives "Súbor a.htm neexistuje."
std::string FileMessage(std::string_view name, std::string_view rest) {
  std::string message = "Súbor ";
  message += name;
  message += rest;
  return message;
}

std::string MissingFileMessage(std::string_view name) { return FileMessage(name, " neexistuje."); }

std::string NotEditedMessage(std::string_view name, platform::NameLeadsTo leadsTo) {
  using Leads = platform::NameLeadsTo;
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new one. Until it gets a case here, its message would be the missing-file one below the
  // switch.
  switch (leadsTo) {
    // Both leave the switch for the missing-file message at the end; kFile has no sentence of its
    // own.
    case Leads::kFile:
    case Leads::kNothing:
      break;
    case Leads::kNotRegular:
      return FileMessage(name, " nie je obyčajný súbor, a preto nebol zmenený.");
    case Leads::kLinkNotFollowed:
      return FileMessage(name, " je symbolický odkaz, ktorý sa v prechádzaných priečinkoch "
                               "nesleduje, a preto nebol zmenený.");
    case Leads::kDanglingLink:
      return FileMessage(name, " je symbolický odkaz, ktorý nevedie k žiadnemu súboru, a preto "
                               "nebol zmenený.");
    case Leads::kLinkLoop:
      return FileMessage(name, " je symbolický odkaz, ktorý vedie do kruhu, a preto nebol "
                               "zmenený.");
    case Leads::kKernelLink:
      return FileMessage(name, " vedie cez odkaz jadra (/proc), nie k súboru podľa jeho mena, "
                               "a preto nebol zmenený.");
    case Leads::kLinkRefused:
      return FileMessage(name, " je symbolický odkaz, ktorý jadro nedovolilo sledovať, a preto "
                               "nebol zmenený.");
    case Leads::kLinkToNotRegular:
      return FileMessage(name, " je symbolický odkaz, ktorý nevedie k obyčajnému súboru, a "
                               "preto nebol zmenený.");
    // The same sentence as for a file that changed during the edit, so both cases read alike to
    // the user.
    case Leads::kMovedMeanwhile:
      return ChangedMeanwhileMessage(name);
  }
  return MissingFileMessage(name);
}

std::string ReadOnlyFileMessage(std::string_view name) {
  return FileMessage(name, " je len na čítanie, a preto nebol zmenený.");
}

std::string UnsupportedEncodingMessage(std::string_view name, std::string_view encoding) {
  // The encoding is copied into a string because a literal and a string_view cannot be joined with
  // +. The joined temporary lives until FileMessage returns, so the view of it stays valid.
  return FileMessage(name, " je v kódovaní " + std::string(encoding) +
                               ", ktoré program nevie upravovať, a preto nebol zmenený.");
}

std::string UnreadableInEncodingMessage(std::string_view name, std::string_view encoding) {
  return FileMessage(
      name, " nie je zapísaný v kódovaní " + std::string(encoding) + ", a preto nebol zmenený.");
}

std::string UnencodableTextMessage(std::string_view name, std::string_view encoding,
                                   SettingsText text) {
  // Indexed by the value of SettingsText, so the order must match the enumerators: kTagName is 2
  // and picks "názov tagu". A new enumerator needs its entry at the same position, or the lookup
  // reads past the end.
  static constexpr std::string_view kTexts[] = {"hľadaný text", "nový text", "názov tagu",
                                                "text vlastnosti"};
  return FileMessage(name, " je v kódovaní " + std::string(encoding) + ", v ktorom sa " +
                               std::string(kTexts[static_cast<int>(text)]) +
                               " nedá zapísať, a preto nebol zmenený.");
}

std::string ChangedMeanwhileMessage(std::string_view name) {
  return FileMessage(name, " sa počas úpravy zmenil, a preto nebol zmenený.");
}

std::string NoWriteAccessMessage(std::string_view name) {
  return FileMessage(name, " nemáte právo meniť, a preto nebol zmenený.");
}

std::string OwnerNotKeptMessage(std::string_view name) {
  return FileMessage(name, " by stratil vlastníka alebo skupinu, a preto nebol zmenený.");
}

std::string AccessNotKeptMessage(std::string_view name) {
  return FileMessage(name, " by stratil prístupové práva alebo rozšírené atribúty, a preto nebol "
                           "zmenený.");
}

// Unlike its neighbours, this sentence does not say the file was left unchanged, because it goes
// with a file that was replaced.
std::string OtherNamesMessage(std::string_view name) {
  return FileMessage(name, " má ďalšie mená (pevné odkazy), ktoré si ponechali pôvodný text.");
}

std::string NotReplacedMessage(std::string_view name, std::string_view reason) {
  std::string rest = " sa nepodarilo nahradiť novým textom";
  // An empty reason leaves out the parentheses too; with the reason "X" the sentence reads "...
  // novým textom (X), a preto nebol zmenený."
  if (!reason.empty()) rest += " (" + std::string(reason) + ')';
  rest += ", a preto nebol zmenený.";
  return FileMessage(name, rest);
}

}  // namespace ossel
