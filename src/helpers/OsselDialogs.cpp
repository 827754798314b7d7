#include "helpers/OsselDialogs.h"

#include <array>

#include "ui/MessageDialog.h"
#include "ui/PushButton.h"
#include "ui/TextCodec.h"

namespace ossel {

std::string DialogLanguage = "SKY";

DialogLang LanguageOf(std::string_view code) {
  // The size test comes first so that an empty or one-byte code never reaches code[1]. "SK" alone
  // is enough here, while "CS" falls through to English.
  if (code.size() >= 2 && code[0] == 'S' && code[1] == 'K') {
    return DialogLang::Slovak;
  }
  if (code == "CSY") {
    return DialogLang::Czech;
  }
  return DialogLang::English;
}

namespace {

struct CaptionRow {
  int modalResult;
  const char16_t* slovak;
  const char16_t* czech;
  const char16_t* english;
};

// Rows are found by modalResult, not by position, so their order is free. The array size must
// follow the number of rows.
constexpr std::array<CaptionRow, 9> kCaptions{{
    {2, u"&Storno", u"&Storno", u"&Cancel"},
    {3, u"&Prerušiť", u"&Přerušit", u"&Abort"},
    {4, u"&Znovu", u"&Znovu", u"&Retry"},
    {5, u"&Ignorovať", u"&Ignorovat", u"&Ignore"},
    {6, u"Án&o", u"An&o", u"&Yes"},
    {7, u"&Nie", u"&Ne", u"&No"},
    {8, u"&Všetko", u"&Všechno", u"&All"},
    {9, u"Ni&e všetkým", u"&Ne všem", u"No to a&ll"},
    {10, u"Áno &všetkým", u"Ano &všem", u"Yes to &all"},
}};

// Titles of the two shortcuts.
struct TitleRow {
  const char* slovak;
  const char* czech;
  const char* english;
};
constexpr TitleRow kInformationTitle{"Správa", "Správa", "Message"};
constexpr TitleRow kErrorTitle{"Chyba", "Chyba", "Error"};

const char* TitleIn(const TitleRow& row, DialogLang lang) {
  switch (lang) {
    case DialogLang::Slovak:
      return row.slovak;
    case DialogLang::Czech:
      return row.czech;
    case DialogLang::English:
      break;
  }
  return row.english;
}

}  // namespace

QString LocalizedCaption(int modalResult, DialogLang lang) {
  for (const CaptionRow& row : kCaptions) {
    if (row.modalResult == modalResult) {
      switch (lang) {
        case DialogLang::Slovak:
          return QString::fromUtf16(row.slovak);
        case DialogLang::Czech:
          return QString::fromUtf16(row.czech);
        case DialogLang::English:
          return QString::fromUtf16(row.english);
      }
    }
  }
  return {};
}

int MessageDialogLocalized(std::string_view message, std::string_view title, int dialogType,
                           unsigned buttons) {
  // The dialog is destroyed on every way out, an exception included.
  const std::unique_ptr<ui::TMessageForm> dialog =
      ui::CreateMessageDialog(ui::FromUtf8Shown(message), dialogType, buttons);
  dialog->SetCaption(ui::FromUtf8Shown(title));
  const DialogLang lang = LanguageOf(DialogLanguage);
  for (ui::TdxButton* button : dialog->Buttons()) {
    const QString caption = LocalizedCaption(button->ModalResult(), lang);
    if (!caption.isEmpty()) {
      button->SetCaption(caption);
    }
  }
  return dialog->ShowModal();
}

bool ShowInformation(std::string_view message) {
  return MessageDialogLocalized(message, TitleIn(kInformationTitle, LanguageOf(DialogLanguage)),
                                ui::kMtInformation, ui::kMbOK) == 1;
}

bool ShowError(std::string_view message) {
  return MessageDialogLocalized(message, TitleIn(kErrorTitle, LanguageOf(DialogLanguage)),
                                ui::kMtError, ui::kMbOK) == 1;
}

}  // namespace ossel
