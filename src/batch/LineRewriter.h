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
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ossel {

// What a run reads from the main window when it starts. Texts are Windows-1250
// and used exactly as entered (not trimmed, letter case kept, may be empty).
struct RewriteSettings {
  bool tagRule = false;      std::string tagName = "HTML";  std::string attributeText = "lang=\"sk\"";
  bool spaceRule = false;
  bool replaceRule = false;  std::string searchText;        std::string replacementText;
};

class LineRewriter {
 public:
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

 private:
  std::int32_t tagIndent_ = 0;
};

}  // namespace ossel
