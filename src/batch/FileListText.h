// The text of the file field: one file name as it stands, or several names,
// each in double quotes.
//
// The chooser builds the text from the files the user picked; the run splits
// whatever the field holds into its list of names. Names are separated by
// blanks (every byte from 0x01 to 0x20), by a comma, or by both; inside double
// quotes a pair of double quotes stands for one. A text without any double
// quote is one name, taken whole. This blank set is the split's own: the run's
// test of an empty field counts bytes 0 to 32 as blanks (BatchRun), and the two
// are not the same set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ossel {

// The names the field text stands for, in order, each possibly empty; at least
// one. Never fails.
[[nodiscard]] std::vector<std::string> SplitFileListText(std::string_view fieldText);

// The field text for the chooser's selection, which SplitFileListText splits
// back into exactly these names: the one name unchanged when there is exactly
// one and it holds no double quote; otherwise each name in double quotes, each
// double quote of it doubled, followed by one blank (the empty text for an
// empty selection).
[[nodiscard]] std::string BuildFileListText(const std::vector<std::string>& selection);

}  // namespace ossel
