// The rules that turn one line of an HTML file into its new form.
//
// Up to three rules apply to a line, always in this order: the replace rule
// (every occurrence of the search text becomes the replacement text), the
// space rule (the indentation of a text line beyond that of the latest tag
// line becomes "&nbsp;" entities) and the tag rule (a line that is exactly the
// bare opening tag of the chosen name gets the attribute text inside the tag).
// A LineRewriter carries the indentation of the latest tag line from one line
// of a file to the next; use a fresh one for each file. It reads and writes no
// files and never fails.
//
// The rules work on a file's own bytes: the line, and the texts of the settings,
// are in the file's encoding (Windows-1250, another single-byte code page, or
// UTF-8), and the tag rule upper-cases the line by that encoding's UpperCasing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/Osselstrings.h"

namespace ossel {

// What a run reads from the main window when it starts. Texts are used exactly
// as entered (not trimmed, letter case kept, may be empty). Where the run takes
// them they are Unicode, in UTF-8; the run encodes them into each file's
// encoding, and that is how a LineRewriter gets them.
//
// The replace rule replaces by one pair of texts (the window's fields), or by a list of
// them: each pair in turn, on the line as the pairs before it left it.
struct Replacement {
  std::string searchText;
  std::string replacementText;
};
struct RewriteSettings {
  bool tagRule = false;
  std::string tagName = "HTML";
  std::string attributeText = "lang=\"sk\"";
  bool spaceRule = false;
  bool replaceRule = false;
  std::string searchText;
  std::string replacementText;
  // When not empty, the pairs of the replace rule, in order, in place of searchText and
  // replacementText. A pair with an empty search text changes nothing.
  std::vector<Replacement> replacements;
};

class LineRewriter {
 public:
  // A rewriter for a file whose tag lines are upper-cased by `casing`
  // (Windows-1250's table unless told otherwise).
  explicit LineRewriter(UpperCasing casing = {}) : casing_(casing) {}

  // The line (without its line end) after the rules switched on in settings;
  // first sets TagIndent when the line as read is a tag line.
  [[nodiscard]] std::string RewriteLine(std::string_view line, const RewriteSettings& settings);

  // The same, written into out (its old content is dropped, its capacity
  // reused). line must not point into out.
  void RewriteLine(std::string_view line, const RewriteSettings& settings, std::string& out);

  // The same without copying a line that no rule touches: true when a rule rewrote the
  // line and out holds the result (which may still equal the line, as for a replacement
  // by the search text itself); false when the line comes out as it was read, and then
  // out is left as it was. line must not point into out.
  [[nodiscard]] bool RewriteInto(std::string_view line, const RewriteSettings& settings,
                                 std::string& out);

  // The number of leading blanks of the latest tag line so far (0 before the
  // first one); never negative.
  [[nodiscard]] std::int32_t TagIndent() const;
  // Goes on as if the latest tag line so far had `indent` leading blanks (not
  // negative): for a rewriter that starts in the middle of a file.
  void SetTagIndent(std::int32_t indent);

  // The leading blanks of `line` when it is a tag line, which sets TagIndent to
  // that; -1 when it is none. `line` may end in the CR of its line end.
  [[nodiscard]] static std::int32_t TagLineIndent(std::string_view line);

  // Whether the tag rule takes `text`: upper-cased by `casing`, it is "<" + tagName + ">".
  [[nodiscard]] static bool IsBareTagLine(std::string_view text, std::string_view tagName,
                                          const UpperCasing& casing);

 private:
  // The replace rule on `line`: true when it rewrote it into out (as RewriteInto).
  bool Replace(std::string_view line, const RewriteSettings& settings, std::string& out);

  UpperCasing casing_;
  std::int32_t tagIndent_ = 0;
  std::string chain_;  // a line between two pairs of a list of replacements
};

}  // namespace ossel
