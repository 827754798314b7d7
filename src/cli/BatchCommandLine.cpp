#include "cli/BatchCommandLine.h"

#include <getopt.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "platform/CodePage.h"

namespace ossel::cli {
namespace {

using Kind = BatchCommand::Kind;

BatchCommand Answer(Kind kind) {
  BatchCommand command;
  command.kind = kind;
  return command;
}

BatchCommand Refuse(std::string problem) {
  BatchCommand command;
  command.kind = Kind::kUsageError;
  command.problem = std::move(problem);
  return command;
}

// The options that have only a long form are told apart by these values, beyond every
// letter.
enum LongOnly : int {
  kReplace = 256, kSpaces, kTag, kEncoding, kDryRun, kBackup, kInclude, kFilesFrom, kCount,
  kDiff, kColor, kHelp, kVersion
};

// "+": the options end at the first operand; ":": a missing argument is told apart.
constexpr const char* kShortOptions = "+:r0q";
constexpr option kLongOptions[] = {
    {"replace", required_argument, nullptr, kReplace},
    {"spaces", no_argument, nullptr, kSpaces},
    {"tag", required_argument, nullptr, kTag},
    {"encoding", required_argument, nullptr, kEncoding},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"backup", optional_argument, nullptr, kBackup},
    {"recursive", no_argument, nullptr, 'r'},
    {"include", required_argument, nullptr, kInclude},
    {"null", no_argument, nullptr, '0'},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"count", no_argument, nullptr, kCount},
    {"quiet", no_argument, nullptr, 'q'},
    {"diff", no_argument, nullptr, kDiff},
    {"color", optional_argument, nullptr, kColor},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0}};

// The long name of the option whose value is `value`, as "--name", or "-c" for a letter
// with no long form.
std::string OptionName(int value) {
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (o->val == value) return std::string("--") + o->name;
  }
  return std::string("-") + static_cast<char>(value);
}

// The long options whose name starts with `prefix`, "--a, --b".
std::string Matching(std::string_view prefix) {
  std::string names;
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (!std::string_view(o->name).starts_with(prefix)) continue;
    if (!names.empty()) names += ", ";
    names += std::string("--") + o->name;
  }
  return names;
}

// What was wrong when getopt_long answered '?' or ':' (a missing argument).
std::string GetoptProblem(int answer, int argc, char** argv) {
  if (answer == ':') {
    if (optopt == kReplace || optopt == kTag) {
      // "prepínač X potrebuje dva texty."
      return "prep\xC3\xADna\xC4\x8D " + OptionName(optopt) + " potrebuje dva texty.";
    }
    // "prepínač X potrebuje hodnotu."
    return "prep\xC3\xADna\xC4\x8D " + OptionName(optopt) + " potrebuje hodnotu.";
  }
  if (optopt >= kReplace) {
    // "prepínač X nemá hodnotu."
    return "prep\xC3\xADna\xC4\x8D " + OptionName(optopt) + " nem\xC3\xA1 hodnotu.";
  }
  // "neznámy prepínač -x."
  if (optopt != 0) return "nezn\xC3\xA1my prep\xC3\xADna\xC4\x8D -" + std::string(1, static_cast<char>(optopt)) + ".";
  // An unknown or an ambiguous long option; getopt has gone past it.
  const std::string_view arg = optind - 1 < argc ? argv[optind - 1] : "";
  const std::string_view name = arg.substr(2, arg.find('=') - 2);
  const std::string matching = Matching(name);
  if (matching.find(',') != std::string::npos) {
    // "nejednoznačný prepínač --re (--replace, --recursive)."
    return "nejednozna\xC4\x8Dn\xC3\xBD prep\xC3\xADna\xC4\x8D --" + std::string(name) + " (" + matching + ").";
  }
  return "nezn\xC3\xA1my prep\xC3\xADna\xC4\x8D " + std::string(arg) + ".";  // "neznámy prepínač X."
}

// A text of a rule, which must be UTF-8.
std::optional<std::string> NotUtf8(const char* text) {
  if (platform::IsValidUtf8(text)) return std::nullopt;
  // "text „…“ nie je zapísaný v UTF-8."
  return "text \xE2\x80\x9E" + std::string(text) + "\xE2\x80\x9C nie je zap\xC3\xADsan\xC3\xBD v UTF-8.";
}

// The two texts of --replace or --tag: getopt's argument and the argument after it, which
// is taken whatever it looks like.
std::optional<std::string> TakeTwoTexts(int option, int argc, char** argv, std::string& first,
                                        std::string& second) {
  // "prepínač X potrebuje dva texty."
  if (optind >= argc) return "prep\xC3\xADna\xC4\x8D " + OptionName(option) + " potrebuje dva texty.";
  const char* next = argv[optind++];
  if (auto problem = NotUtf8(optarg)) return problem;
  if (auto problem = NotUtf8(next)) return problem;
  first = optarg;
  second = next;
  return std::nullopt;
}

std::optional<std::string> TakeEncoding(const std::string& name, RunOptions& options) {
  if (name != "auto" && platform::Encoding::Find(name) == nullptr) {
    if (platform::Encoding::IsKnownToIconv(name)) {
      // "súbory v kódovaní X program nevie upravovať."
      return "s\xC3\xBA" "bory v k\xC3\xB3" "dovan\xC3\xAD " + name + " program nevie upravova\xC5\xA5.";
    }
    return "nezn\xC3\xA1me k\xC3\xB3" "dovanie " + name + ".";  // "neznáme kódovanie X."
  }
  options.encoding = name;
  return std::nullopt;
}

std::optional<std::string> TakeColor(const char* when, BatchCommand& command) {
  using Color = BatchCommand::Color;
  const std::string_view value = when == nullptr ? "always" : when;
  if (value == "auto") {
    command.color = Color::kAuto;
  } else if (value == "always") {
    command.color = Color::kAlways;
  } else if (value == "never") {
    command.color = Color::kNever;
  } else {
    // "prepínač --color má hodnotu auto, always alebo never, nie „X“."
    return "prep\xC3\xADna\xC4\x8D --color m\xC3\xA1 hodnotu auto, always alebo never, nie \xE2\x80\x9E" + std::string(value) +
           "\xE2\x80\x9C.";
  }
  return std::nullopt;
}

// Takes the option getopt_long answered; the problem when it is refused.
std::optional<std::string> TakeOption(int option, int argc, char** argv, BatchCommand& command,
                                      bool& backup, std::string& backupSuffix) {
  using Show = BatchCommand::Show;
  switch (option) {
    case kReplace: {
      // Each --replace adds its pair; the pairs apply in the order given.
      command.settings.replaceRule = true;
      Replacement& pair = command.settings.replacements.emplace_back();
      return TakeTwoTexts(option, argc, argv, pair.searchText, pair.replacementText);
    }
    case kTag:
      command.settings.tagRule = true;
      return TakeTwoTexts(option, argc, argv, command.settings.tagName,
                          command.settings.attributeText);
    case kSpaces: command.settings.spaceRule = true; break;
    case kEncoding: return TakeEncoding(optarg, command.options);
    case kDryRun: command.options.dryRun = true; break;
    case kBackup:
      backup = true;
      backupSuffix = optarg != nullptr ? optarg : "~";
      break;
    case 'r': command.recursive = true; break;
    case kInclude: command.includes.emplace_back(optarg); break;
    case '0': command.nullRows = true; break;
    case kFilesFrom:
      command.filesFrom = true;
      command.filesFromName = optarg;
      break;
    case kCount: command.show = Show::kCount; break;
    case 'q': command.show = Show::kNothing; break;
    case kDiff: command.show = Show::kDiff; break;
    case kColor: return TakeColor(optarg, command);
  }
  return std::nullopt;
}

// The checks of the command as a whole, and the defaults.
BatchCommand Checked(BatchCommand command, bool backup, std::string backupSuffix) {
  // "chýbajú súbory."
  if (command.operands.empty() && !command.filesFrom) return Refuse("ch\xC3\xBD" "baj\xC3\xBA s\xC3\xBA" "bory.");
  if (!command.includes.empty() && !command.recursive) {
    return Refuse("prep\xC3\xADna\xC4\x8D --include plat\xC3\xAD len s -r.");  // "prepínač --include platí len s -r."
  }
  if (command.show == BatchCommand::Show::kDiff && !command.options.dryRun) {
    // "prepínač --diff platí len s --dry-run."
    return Refuse("prep\xC3\xADna\xC4\x8D --diff plat\xC3\xAD len s --dry-run.");
  }
  if (backup && (backupSuffix.empty() || backupSuffix.find('/') != std::string::npos ||
                 backupSuffix == "$$$")) {
    // "prípona zálohy „X“ nesmie byť prázdna, obsahovať „/“ ani byť „$$$“."
    return Refuse("pr\xC3\xADpona z\xC3\xA1lohy \xE2\x80\x9E" + backupSuffix +
                  "\xE2\x80\x9C nesmie by\xC5\xA5 pr\xC3\xA1zdna, obsahova\xC5\xA5 \xE2\x80\x9E/\xE2\x80\x9C ani by\xC5\xA5 \xE2\x80\x9E$$$\xE2\x80\x9C.");
  }
  if (command.includes.empty()) command.includes = {"*.htm", "*.html"};
  if (backup) command.options.backupSuffix = std::move(backupSuffix);
  return command;
}

}  // namespace

const char* UsageLine() noexcept { return "ossel-batch [VO\xC4\xBD" "BA]... [--] S\xC3\x9A" "BOR..."; }

// Every description below starts at the 31st letter of its line, and no line is longer
// than 80 letters.
const char* HelpText() noexcept {
  return "\n"
         "Prep\xC3\xAD\xC5\xA1" "e ka\xC5\xBE" "d\xC3\xBD S\xC3\x9A" "BOR na mieste, riadok po riadku, rovnako ako tla\xC4\x8Didlo\n"
         "\xE2\x80\x9EVykona\xC5\xA5\xE2\x80\x9C programu Ossel HTML. Texty sa pou\xC5\xBE\xC3\xADvaj\xC3\xBA presne tak, ako s\xC3\xBA zadan\xC3\xA9.\n"
         "\n"
         "Pravidl\xC3\xA1:\n"
         "      --replace H\xC4\xBD" "ADAN\xC3\x9D NOV\xC3\x9D  nahradi\xC5\xA5 ka\xC5\xBE" "d\xC3\xBD v\xC3\xBDskyt textu H\xC4\xBD" "ADAN\xC3\x9D textom NOV\xC3\x9D\n"
         "                              (opakovate\xC4\xBEn\xC3\xA1: p\xC3\xA1ry v zadanom porad\xC3\xAD)\n"
         "      --spaces                zameni\xC5\xA5 \xC3\xBAvodn\xC3\xA9 medzery textov za pevn\xC3\xA9 medzery\n"
         "      --tag MENO ATRIB\xC3\x9AT      do tagu MENO doplni\xC5\xA5 text ATRIB\xC3\x9AT\n"
         "                              (napr\xC3\xADklad HTML 'lang=\"sk\"')\n"
         "      --encoding=K\xC3\x93" "DOVANIE    k\xC3\xB3" "dovanie v\xC5\xA1" "etk\xC3\xBD" "ch s\xC3\xBA" "borov: UTF-8, ISO-8859-2...\n"
         "                              alebo auto (predvolen\xC3\xA9): ka\xC5\xBE" "d\xC3\xBD s\xC3\xBA" "bor pod\xC4\xBE" "a seba\n"
         "\n"
         "S\xC3\xBA" "bory:\n"
         "  -r, --recursive             prejs\xC5\xA5 prie\xC4\x8Dinky medzi S\xC3\x9A" "BORmi\n"
         "      --include=VZOR          pri -r bra\xC5\xA5 s\xC3\xBA" "bory s n\xC3\xA1zvom pod\xC4\xBE" "a VZORu\n"
         "                              (opakovate\xC4\xBEn\xC3\xA1; predvolene *.htm a *.html)\n"
         "      --files-from=ZOZNAM     bra\xC5\xA5 aj S\xC3\x9A" "BORy zo ZOZNAMu, jeden na riadok\n"
         "                              (s -0 oddelen\xC3\xA9 NUL; - je \xC5\xA1tandardn\xC3\xBD vstup)\n"
         "\n"
         "Beh a v\xC3\xBDstup:\n"
         "      --dry-run               vyp\xC3\xADsa\xC5\xA5 zmeny, ale ni\xC4\x8D nezap\xC3\xADsa\xC5\xA5\n"
         "      --diff                  pri --dry-run vyp\xC3\xADsa\xC5\xA5 zmeny ako diff -u\n"
         "      --color[=KEDY]          farebn\xC3\xBD diff: auto (predvolen\xC3\xA9, na termin\xC3\xA1li\n"
         "                              bez NO_COLOR), always (bez KEDY) alebo never\n"
         "      --count                 vyp\xC3\xADsa\xC5\xA5 len po\xC4\x8D" "et zmenen\xC3\xBD" "ch riadkov s\xC3\xBA" "borov\n"
         "  -q, --quiet                 nevyp\xC3\xADsa\xC5\xA5 ni\xC4\x8D, len n\xC3\xA1vratov\xC3\xBA hodnotu a spr\xC3\xA1vy\n"
         "      --backup[=PR\xC3\x8DPONA]      p\xC3\xB4vodn\xC3\xBD s\xC3\xBA" "bor ponecha\xC5\xA5 ako S\xC3\x9A" "BOR+PR\xC3\x8DPONA\n"
         "                              (predvolene ~)\n"
         "  -0, --null                  riadky ako S\xC3\x9A" "BOR NUL P\xC3\x94VODN\xC3\x9D NUL NOV\xC3\x9D NUL,\n"
         "                              v UTF-8 a bez escapovania\n"
         "      --help                  vyp\xC3\xADsa\xC5\xA5 t\xC3\xBAto pomoc\n"
         "      --version               vyp\xC3\xADsa\xC5\xA5 verziu\n"
         "\n"
         "Vo\xC4\xBE" "by stoja pred prv\xC3\xBDm S\xC3\x9A" "BORom; za -- s\xC3\xBA v\xC5\xA1" "etko S\xC3\x9A" "BORy. Dlh\xC3\xA9 vo\xC4\xBE" "by sta\xC4\x8D\xC3\xAD\n"
         "skr\xC3\xA1ti\xC5\xA5 tak, aby boli jednozna\xC4\x8Dn\xC3\xA9 (--rep), a hodnotu da\xC5\xA5 aj za =.\n"
         "Na \xC5\xA1tandardn\xC3\xBD v\xC3\xBDstup p\xC3\xAD\xC5\xA1" "e ka\xC5\xBE" "d\xC3\xBA zmenu nahraden\xC3\xA9ho s\xC3\xBA" "boru ako\n"
         "S\xC3\x9A" "BOR<TAB>P\xC3\x94VODN\xC3\x9D RIADOK<TAB>NOV\xC3\x9D RIADOK v UTF-8; sp\xC3\xA4tn\xC3\xA1 lomka, tabul\xC3\xA1tor,\n"
         "CR, riadiace znaky (aj DEL) a bajty, ktor\xC3\xA9 nie s\xC3\xBA znakom, s\xC3\xBA escapovan\xC3\xA9\n"
         "(\\\\, \\t, \\r, \\xHH).\n"
         "\n"
         "N\xC3\xA1vratov\xC3\xA1 hodnota:\n"
         "  0      v\xC5\xA1" "etky s\xC3\xBA" "bory prep\xC3\xADsan\xC3\xA9 a v\xC5\xA1" "etky riadky zap\xC3\xADsan\xC3\xA9\n"
         "  1      niektor\xC3\xBD s\xC3\xBA" "bor ch\xC3\xBD" "ba alebo nebol prep\xC3\xADsan\xC3\xBD\n"
         "  2      chybn\xC3\xA9 pou\xC5\xBEitie (ni\xC4\x8D sa nezmenilo)\n"
         "  3      chyba vstupu alebo v\xC3\xBDstupu zastavila beh\n"
         "  4      v\xC5\xA1" "etky s\xC3\xBA" "bory spracovan\xC3\xA9, ale niektor\xC3\xA9 riadky sa nezap\xC3\xADsali\n"
         "  141    \xC4\x8Ditate\xC4\xBE v\xC3\xBDstupu skon\xC4\x8Dil a s\xC3\xBA" "bory ostali nespracovan\xC3\xA9 (SIGPIPE)\n"
         "  128+N  beh zastavil sign\xC3\xA1l N (SIGINT, SIGTERM, SIGHUP)\n"
         "\n"
         "Podrobne: man ossel-batch\n";
}

BatchCommand ReadCommandLine(int argc, char** argv) {
  BatchCommand command;
  bool backup = false;
  std::string backupSuffix = "~";
  // getopt_long keeps its place in globals: 0 starts it afresh, errors are ours to tell.
  optind = 0;
  opterr = 0;
  int lastEnd = 1;  // where the last option taken ended
  for (;;) {
    const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (option == -1) break;
    if (option == '?' || option == ':') return Refuse(GetoptProblem(option, argc, argv));
    if (option == kHelp) return Answer(Kind::kHelp);
    if (option == kVersion) return Answer(Kind::kVersion);
    if (auto problem = TakeOption(option, argc, argv, command, backup, backupSuffix)) {
      return Refuse(std::move(*problem));
    }
    lastEnd = optind;
  }
  // getopt stops at the first operand, or just after a "--" it takes.
  bool optionsEnded = optind == lastEnd + 1 && std::string_view(argv[lastEnd]) == "--";
  for (int i = optind; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      // "prepínač X stojí za súborom; názov súboru, ktorý sa začína „-“, patrí za --."
      return Refuse("prep\xC3\xADna\xC4\x8D " + std::string(arg) +
                    " stoj\xC3\xAD za s\xC3\xBA" "borom; n\xC3\xA1zov s\xC3\xBA" "boru, ktor\xC3\xBD sa za\xC4\x8D\xC3\xADna \xE2\x80\x9E-\xE2\x80\x9C, patr\xC3\xAD za --.");
    } else {
      command.operands.emplace_back(arg);
    }
  }
  return Checked(std::move(command), backup, std::move(backupSuffix));
}

}  // namespace ossel::cli
