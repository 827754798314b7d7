// The rule texts of a run in the encoding of one file.
//
// The settings' texts are Unicode (UTF-8); each file is rewritten in its own bytes, so the
// run encodes the texts of the rules that are on into each encoding it meets, once, and
// upper-cases the tag name there as the tag rule upper-cases that encoding's lines. A text
// the encoding cannot hold either turns its rule off (a search text or a tag name, which
// then occurs in no file of that encoding) or is remembered as unwritable (a replacement
// or attribute text), which refuses a file only on a line that would take it.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/LineRewriter.h"
#include "batch/RunMessages.h"
#include "helpers/Osselstrings.h"
#include "platform/CodePage.h"

namespace ossel {

// A file's line that a rule would rewrite with a text its encoding cannot hold: a
// replacement text where its search text occurs (in the line as the pairs before it left
// it), the attribute text where the tag rule takes the line after the replace rule. Such a
// line refuses the file.
struct UnwritableTexts {
  // A pair of the replace rule that is on, its texts in the file's encoding.
  struct Pair {
    std::string_view search;       // not empty
    std::string_view replacement;  // empty when `unwritable`
    bool unwritable = false;       // the replacement text cannot be written
  };
  bool replacement = false;  // some pair's replacement text cannot be written
  bool attribute = false;
  std::vector<Pair> pairs;   // in order
  std::string_view tagName;  // upper-cased in the file's encoding
  UpperCasing casing;

  [[nodiscard]] bool Any() const { return replacement || attribute; }
  // The text that `line` (as read) would need and its encoding cannot hold, if any.
  [[nodiscard]] std::optional<SettingsText> Needed(std::string_view line) const;
};

// The settings for the files of one encoding: the texts of the rules that are on, in that
// encoding (the tag name upper-cased as the lines are), and the tag rule's upper-casing.
struct EncodedSettings {
  RewriteSettings settings;
  std::array<unsigned char, 256> table{};  // the upper-casing of a code page but Windows-1250
  UpperCasing casing;
  UnwritableTexts unwritable;
};

// The settings of a run in each encoding met so far, each made once; For may be called on
// several threads at once.
class SettingsByEncoding {
 public:
  // `settings` must outlive this.
  explicit SettingsByEncoding(const RewriteSettings& settings) : settings_(settings) {}

  // The settings in `encoding`, made at its first use; valid as long as this lives.
  // Throws std::bad_alloc.
  [[nodiscard]] const EncodedSettings& For(const platform::Encoding& encoding);

 private:
  // The pairs of the replace rule in `encoding`, into `into` (one pair as searchText and
  // replacementText, more as replacements), and for each whether its replacement text is
  // one the encoding cannot hold (then left empty). A pair whose search text the encoding
  // cannot hold occurs in no file of it, and one with an empty search text changes
  // nothing: both are left out, and the rule is off without a pair.
  [[nodiscard]] std::vector<bool> PutReplacements(const platform::Encoding& encoding,
                                                  RewriteSettings& into) const;
  // The pairs of the replace rule that is on into encoded.unwritable.
  static void NoteUnwritablePairs(const std::vector<bool>& unwritablePairs,
                                  EncodedSettings& encoded);

  const RewriteSettings& settings_;
  std::mutex mutex_;                                           // for made_
  std::map<const platform::Encoding*, EncodedSettings> made_;  // nodes stay where they are
};

// How the messages name an encoding.
[[nodiscard]] std::string_view DisplayName(const platform::Encoding& encoding);

}  // namespace ossel
