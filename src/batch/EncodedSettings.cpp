/*
 * Turns one run's UTF-8 rule settings into byte strings for each file encoding and keeps the
 * result in a map keyed by the encoding's address. On a miss, SettingsByEncoding::For encodes the
 * replace pairs, then the tag texts, then picks the upper-casing, and last fills an
 * UnwritableTexts whose views point into the strings just stored. UnwritableTexts::Needed later
 * replays the rules on a single line to tell whether it would take a text the encoding cannot
 * hold.
 */
#include "batch/EncodedSettings.h"

#include <utility>

namespace ossel {
namespace {

// `text` in `encoding` into `to` when its rule is `on` (the texts of a rule that is off are
// not used, and need not fit; `to` is left empty then); false for a text the encoding
// cannot hold.
bool Encode(const platform::Encoding& encoding, bool on, const std::string& text, std::string& to) {
  to.clear();
  if (!on) return true;
  std::optional<std::string> bytes = encoding.FromUtf8(text);
  if (bytes) to = std::move(*bytes);
  return bytes.has_value();
}

// The tag rule's upper-casing of `encoding`, its table in encoded.table when it needs one.
void SetCasing(const platform::Encoding& encoding, EncodedSettings& encoded) {
  if (encoding.IsUtf8()) {
    encoded.casing = UpperCasing::Utf8();
  } else if (&encoding != &platform::Encoding::Cp1250()) {
    std::array<std::string_view, 256> decoded;
    for (int b = 0; b < 256; ++b) decoded[b] = encoding.ByteToUtf8(static_cast<unsigned char>(b));
    encoded.table = UpperCaseTableFor(decoded);
    encoded.casing = UpperCasing(encoded.table);
  }
}

}  // namespace

// Runs the pairs in order on a copy, since an earlier replacement can create or remove a later
// match. With pairs a→b and b→(unwritable), the line "a" becomes "b", and the second pair then
// reports kReplacement.
std::optional<SettingsText> UnwritableTexts::Needed(std::string_view line) const {
  std::string replaced(line);
  for (const Pair& pair : pairs) {
    if (replaced.find(pair.search) == std::string::npos) continue;
    if (pair.unwritable) return SettingsText::kReplacement;
    // With neither flag set, no later pair or tag check can report anything, so the remaining
    // replacing is skipped.
    if (!attribute && !replacement) break;
    replaced = ReplaceAll(pair.search, pair.replacement, replaced);
  }
  if (attribute && LineRewriter::IsBareTagLine(replaced, tagName, casing)) {
    return SettingsText::kAttribute;
  }
  return std::nullopt;
}

const EncodedSettings& SettingsByEncoding::For(const platform::Encoding& encoding) {
  // Held until return, so a second thread asking for the same encoding waits and never sees a
  // half-filled entry.
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto [at, made] = made_.try_emplace(&encoding);
  EncodedSettings& encoded = at->second;
  if (!made) return encoded;
  RewriteSettings& into = encoded.settings;
  into.tagRule = settings_.tagRule;
  into.spaceRule = settings_.spaceRule;
  into.replaceRule = settings_.replaceRule;
  UnwritableTexts& unwritable = encoded.unwritable;
  const std::vector<bool> unwritablePairs = PutReplacements(encoding, into);
  // Must come before the attribute text: once the rule is off, Encode skips that text and returns
  // true, so `attribute` is set only while the tag rule is on.
  if (!Encode(encoding, into.tagRule, settings_.tagName, into.tagName)) into.tagRule = false;
  if (!Encode(encoding, into.tagRule, settings_.attributeText, into.attributeText)) {
    unwritable.attribute = true;
  }
  SetCasing(encoding, encoded);
  // The line is compared upper-cased, so the name is too: "html" means <html>.
  into.tagName = UpperCase(into.tagName, encoded.casing);
  // The views taken from here on refer to strings in `into`, so those strings must not change
  // afterwards.
  NoteUnwritablePairs(unwritablePairs, encoded);
  unwritable.tagName = into.tagName;
  unwritable.casing = encoded.casing;
  return encoded;
}

std::vector<bool> SettingsByEncoding::PutReplacements(const platform::Encoding& encoding,
                                                      RewriteSettings& into) const {
  std::vector<Replacement> pairs = settings_.replacements;
  // The single search and replacement texts count only when the list is empty.
  if (pairs.empty()) pairs.push_back({settings_.searchText, settings_.replacementText});
  std::vector<Replacement> encoded;
  std::vector<bool> unwritable;
  for (const Replacement& pair : settings_.replaceRule ? pairs : std::vector<Replacement>{}) {
    std::optional<std::string> search = encoding.FromUtf8(pair.searchText);
    // Skipping before either push keeps `unwritable[i]` matched to `encoded[i]`.
    if (!search || search->empty()) continue;
    std::optional<std::string> replacement = encoding.FromUtf8(pair.replacementText);
    unwritable.push_back(!replacement);
    encoded.push_back({std::move(*search), replacement ? std::move(*replacement) : std::string()});
  }
  into.replaceRule = !encoded.empty();
  into.searchText.clear();
  into.replacementText.clear();
  into.replacements.clear();
  // Counts the pairs that are left: two configured pairs with one dropped end up in the single
  // form.
  if (encoded.size() == 1) {
    into.searchText = std::move(encoded[0].searchText);
    into.replacementText = std::move(encoded[0].replacementText);
  } else {
    into.replacements = std::move(encoded);
  }
  return unwritable;
}

void SettingsByEncoding::NoteUnwritablePairs(const std::vector<bool>& unwritablePairs,
                                             EncodedSettings& encoded) {
  const RewriteSettings& into = encoded.settings;
  UnwritableTexts& unwritable = encoded.unwritable;
  // An active rule with an empty list means the single form, so index 0 exists.
  if (into.replaceRule && into.replacements.empty()) {
    unwritable.pairs.push_back({into.searchText, into.replacementText, unwritablePairs[0]});
  }
  for (std::size_t i = 0; i < into.replacements.size(); ++i) {
    const Replacement& pair = into.replacements[i];
    unwritable.pairs.push_back({pair.searchText, pair.replacementText, unwritablePairs[i]});
  }
  for (const bool pair : unwritablePairs) unwritable.replacement = unwritable.replacement || pair;
}

std::string_view DisplayName(const platform::Encoding& encoding) {
  return &encoding == &platform::Encoding::Cp1250() ? std::string_view("Windows-1250")
                                                    : std::string_view(encoding.Name());
}

}  // namespace ossel
