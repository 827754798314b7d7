// Message boxes that speak the dialog language.
//
// The language is worked out at every call from DialogLanguage, which holds
// "SKY" (Slovak) from start-up on: Slovak when the code begins with "SK",
// Czech when it is exactly "CSY", English otherwise (bytes compared exactly,
// case counts). The boxes are the standard message dialog (MessageDialog.h)
// with its title set and its button captions relabelled from the language's
// caption table. Texts are UTF-8 (a byte of no valid sequence, as a file name
// may hold, shows as U+FFFD). Every call waits until the user has
// closed its box, which it creates and destroys itself.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace ossel {

// The three-letter code that chooses the language of the boxes.
extern std::string DialogLanguage;

enum class DialogLang { Slovak, Czech, English };

// The language a code chooses.
[[nodiscard]] DialogLang LanguageOf(std::string_view code);

// The caption a button with this modal result gets in the language; empty
// when the result has no row in the table (OK and Help keep their captions).
[[nodiscard]] QString LocalizedCaption(int modalResult, DialogLang lang);

// Shows the standard message dialog for the message, dialog type (0..4) and
// button set, under the given title, with captions in the dialog language;
// returns the modal result it ended with (2 for the close box).
int MessageDialogLocalized(std::string_view message, std::string_view title, int dialogType,
                           unsigned buttons);

// An information box ("Správa") with one OK button; true when it ended with OK.
bool ShowInformation(std::string_view message);

// An error box ("Chyba") with one OK button; true when it ended with OK.
bool ShowError(std::string_view message);

}  // namespace ossel
