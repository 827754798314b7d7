// Throughput of the replacement and of the line rules on HTML-like text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "batch/LineRewriter.h"
#include "helpers/Osselstrings.h"

namespace {

// Every text is exactly this long, so 100000 occurrences leave room for a pattern of at most 10
// bytes. An 11-byte one needs 1100000 bytes, and the unsigned subtraction in MakeText would wrap.
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kOccurrences = 100000;

// 1 MiB of text holding the pattern exactly kOccurrences times (or, with
// `present` false, a near miss of the same length in its place), separated
// by words of varying length.
std::string MakeText(std::string_view pattern, bool present) {
  // Only the last byte differs ("&nbsp;" becomes "&nbsp#"), so a comparison has to reach the end
  // of the near miss to reject it.
  const std::string nearMiss = std::string(pattern.substr(0, pattern.size() - 1)) + "#";
  const std::string_view words = "lorem ipsum dolor sit amet consectetur adipiscing elit ";
  const double gap = double(kMiB - kOccurrences * pattern.size()) / kOccurrences;
  std::string text;
  text.reserve(kMiB);
  std::size_t w = 0;
  for (std::size_t i = 0; i < kOccurrences; ++i) {
    // Differences of the truncated running total spread the fraction of the gap without letting it
    // add up. For a 6-byte pattern the gap is 4.48576, so n is 4 for the first occurrence and 5
    // for the third (13 - 8), and the total comes to 448576 filler bytes.
    const auto n = std::size_t((i + 1) * gap) - std::size_t(i * gap);
    for (std::size_t k = 0; k < n; ++k, w = (w + 1) % words.size()) text += words[w];
    text += present ? std::string(pattern) : nearMiss;
  }
  return text;
}

void ReplaceAllBench(benchmark::State& state, std::string_view pattern,
                     std::string_view replacement, bool present) {
  const std::string text = MakeText(pattern, present);
  std::size_t found = 0;
  for (auto at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, at + pattern.size()))
    ++found;
  // Guards against rounding in the gap and against a pattern that the filler words would complete
  // by chance; either would make the figures incomparable.
  if (text.size() != kMiB || found != (present ? kOccurrences : 0)) {
    state.SkipWithError("the text is not what the case says");
    return;
  }
  for (auto _ : state) {
    std::string out = ossel::ReplaceAll(pattern, replacement, text);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts input bytes only. The tab case writes 300000 bytes more than it reads, which its rate
  // does not show.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

BENCHMARK_CAPTURE(ReplaceAllBench, 100000_occurrences, "&nbsp;", "&#160;", true);
BENCHMARK_CAPTURE(ReplaceAllBench, no_occurrence, "&nbsp;", "&#160;", false);
BENCHMARK_CAPTURE(ReplaceAllBench, 100000_occurrences_1_byte, "\t", "    ", true);

// A page's worth of typical lines: tag lines, indented text, the bare tag.
std::vector<std::string> MakeLines() {
  const std::vector<std::string> page = {
      "<html>",
      "<head>",
      "  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\">",
      "  <title>Ossel HTML - pomocka</title>",
      "</head>",
      "<body bgcolor=\"#FFFFFF\">",
      "  <p class=\"text\">",
      "        Toto je odsadeny text odseku, ktory pokracuje na dalsom riadku",
      "      a tu je jeho druhy riadok s&nbsp;pevnou medzerou.",
      "  </p>",
      "  <table border=\"0\" cellpadding=\"2\">",
      "    <tr><td>bunka</td><td>dalsia bunka</td></tr>",
      "            hlboko odsadeny text v tabulke",
      "  </table>",
      "",
      "\t\tText odsadeny tabulatormi.",
      "</body>",
      "</html>",
  };
  std::vector<std::string> lines;
  // 18 lines a hundred times over, so 1800 lines per iteration.
  for (int i = 0; i < 100; ++i) lines.insert(lines.end(), page.begin(), page.end());
  return lines;
}

ossel::RewriteSettings AllRules() {
  ossel::RewriteSettings settings;
  settings.tagRule = true;
  settings.spaceRule = true;
  settings.replaceRule = true;
  // Stands twice in one of the page's 18 lines; the other 17 do not hold it.
  settings.searchText = "bunka";
  settings.replacementText = "policko";
  return settings;
}

std::int64_t TotalBytes(const std::vector<std::string>& lines) {
  std::int64_t n = 0;
  for (const auto& line : lines) n += std::int64_t(line.size());
  return n;
}

void RewriteLineIntoBuffer(benchmark::State& state) {
  const auto lines = MakeLines();
  const auto settings = AllRules();
  std::string out;
  for (auto _ : state) {
    // Made anew for each pass, so nothing a rewriter may keep between lines carries over from the
    // end of the previous pass.
    ossel::LineRewriter rewriter;
    for (const auto& line : lines) {
      rewriter.RewriteLine(line, settings, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * TotalBytes(lines));
}
BENCHMARK(RewriteLineIntoBuffer);

// Same lines and settings as RewriteLineIntoBuffer, but each line's result is a new string, so the
// gap between the two rates is the price of not reusing one buffer.
void RewriteLineByValue(benchmark::State& state) {
  const auto lines = MakeLines();
  const auto settings = AllRules();
  for (auto _ : state) {
    ossel::LineRewriter rewriter;
    for (const auto& line : lines) {
      std::string out = rewriter.RewriteLine(line, settings);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * TotalBytes(lines));
}
BENCHMARK(RewriteLineByValue);

}  // namespace
