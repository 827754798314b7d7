// The batch run's own texts: its messages and the report's header row.
//
// Every text here is UTF-8, written as a UTF-8 literal. A message about a file is built by
// FileMessage: "Súbor " + the name + the rest of the sentence. The name is the one given,
// in the file system's own bytes, so a message holds whatever bytes the name holds; each
// observer shows it by its letters (the terminal escapes bytes of no valid sequence, the
// window shows U+FFFD for them). A new message is one more function here, built the same
// way.
#pragma once

#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace ossel {

inline constexpr std::string_view kEmptyFieldMessage =
    "Musíte zadať súbor alebo súbory, kde chcete zmeny vykonať.";
inline constexpr std::string_view kNoChangesMessage = "V súboroch neboli vykonané žiadne zmeny.";
inline constexpr std::string_view kReportHeaders[3] = {"súbor", "pôvodný riadok", "nový riadok"};

// "Súbor " + name + rest: the one way a message about a file is built.
[[nodiscard]] std::string FileMessage(std::string_view name, std::string_view rest);

// "Súbor " + name + " neexistuje."; the name exactly as listed.
[[nodiscard]] std::string MissingFileMessage(std::string_view name);
// The message for a name that leads to no file the run edits, by what it leads to:
// MissingFileMessage for nothing there, ChangedMeanwhileMessage for a file that moved while
// it was looked at; for anything else but a regular file, "Súbor NAME" and what it is.
[[nodiscard]] std::string NotEditedMessage(std::string_view name, platform::NameLeadsTo leadsTo);
// The message for a file left unchanged because it is read-only.
[[nodiscard]] std::string ReadOnlyFileMessage(std::string_view name);
// The message for a file left unchanged because its new text could not take its place;
// reason is the failure's message.
[[nodiscard]] std::string NotReplacedMessage(std::string_view name, std::string_view reason);

// The message for a file left unchanged because it is in an encoding the program cannot
// edit: "Súbor NAME je v kódovaní ENCODING, ktoré program nevie upravovať, a preto nebol
// zmenený."
[[nodiscard]] std::string UnsupportedEncodingMessage(std::string_view name,
                                                     std::string_view encoding);

// The message for a file left unchanged because the encoding the run was told to use cannot
// read it: "Súbor NAME nie je zapísaný v kódovaní ENCODING, a preto nebol zmenený."
[[nodiscard]] std::string UnreadableInEncodingMessage(std::string_view name,
                                                      std::string_view encoding);

// The texts of the settings, by what the messages call them.
enum class SettingsText { kSearch, kReplacement, kTagName, kAttribute };
// The message for a file left unchanged because its encoding cannot hold a text of the
// settings: "Súbor NAME je v kódovaní ENCODING, v ktorom sa TEXT nedá zapísať, a preto
// nebol zmenený."
[[nodiscard]] std::string UnencodableTextMessage(std::string_view name, std::string_view encoding,
                                                 SettingsText text);

// The messages for a file left unchanged because it changed, or its name came to lead
// elsewhere, while the run worked on it; because the runner may not write it; because its
// owner or group could not be kept; because its ACL or extended attributes could not be
// kept.
[[nodiscard]] std::string ChangedMeanwhileMessage(std::string_view name);
[[nodiscard]] std::string NoWriteAccessMessage(std::string_view name);
[[nodiscard]] std::string OwnerNotKeptMessage(std::string_view name);
[[nodiscard]] std::string AccessNotKeptMessage(std::string_view name);
// The note for a replaced file that has other names (hard links), which keep the old text.
[[nodiscard]] std::string OtherNamesMessage(std::string_view name);

}  // namespace ossel
