#include "cli/BatchCommandLine.h"

#include <getopt.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"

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
  kReplace = 256,
  kSpaces,
  kTag,
  kEncoding,
  kDryRun,
  kBackup,
  kInclude,
  kFilesFrom,
  kCount,
  kDiff,
  kColor,
  kHelp,
  kVersion,
  kRowThreads
};

// "+": the options end at the first operand; ":": a missing argument is told apart.
constexpr const char* kShortOptions = "+:r0q";
constexpr option kLongOptions[] = {{"replace", required_argument, nullptr, kReplace},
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
                                   {"row-threads", required_argument, nullptr, kRowThreads},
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
      return "prepínač " + OptionName(optopt) + " potrebuje dva texty.";
    }
    // "prepínač X potrebuje hodnotu."
    return "prepínač " + OptionName(optopt) + " potrebuje hodnotu.";
  }
  if (optopt >= kReplace) {
    // "prepínač X nemá hodnotu."
    return "prepínač " + OptionName(optopt) + " nemá hodnotu.";
  }
  // "neznámy prepínač -x."
  if (optopt != 0) return "neznámy prepínač -" + std::string(1, static_cast<char>(optopt)) + ".";
  // An unknown or an ambiguous long option; getopt has gone past it.
  const std::string_view arg = optind - 1 < argc ? argv[optind - 1] : "";
  const std::string_view name = arg.substr(2, arg.find('=') - 2);
  const std::string matching = Matching(name);
  if (matching.find(',') != std::string::npos) {
    // "nejednoznačný prepínač --re (--replace, --recursive)."
    return "nejednoznačný prepínač --" + std::string(name) + " (" + matching + ").";
  }
  return "neznámy prepínač " + std::string(arg) + ".";  // "neznámy prepínač X."
}

// A text of a rule, which must be UTF-8.
std::optional<std::string> NotUtf8(const char* text) {
  if (platform::IsValidUtf8(text)) return std::nullopt;
  // "text „…“ nie je zapísaný v UTF-8."
  return "text „" + std::string(text) + "“ nie je zapísaný v UTF-8.";
}

// The two texts of --replace or --tag: getopt's argument and the argument after it, which
// is taken whatever it looks like.
std::optional<std::string> TakeTwoTexts(int option, int argc, char** argv, std::string& first,
                                        std::string& second) {
  // "prepínač X potrebuje dva texty."
  if (optind >= argc) return "prepínač " + OptionName(option) + " potrebuje dva texty.";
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
      return "súbory v kódovaní " + name + " program nevie upravovať.";
    }
    return "neznáme kódovanie " + name + ".";  // "neznáme kódovanie X."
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
    return "prepínač --color má hodnotu auto, always alebo never, nie „" + std::string(value) +
           "“.";
  }
  return std::nullopt;
}

std::optional<std::string> TakeRowThreads(const char* count, BatchCommand& command) {
  const std::string_view value = count;
  if (value.size() != 1 || value[0] < '0' || value[0] > '4') {
    // "prepínač --row-threads potrebuje číslo 0 až 4."
    return "prepínač --row-threads potrebuje číslo 0 až 4.";
  }
  command.rowThreads = value[0] - '0';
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
    case kSpaces:
      command.settings.spaceRule = true;
      break;
    case kEncoding:
      return TakeEncoding(optarg, command.options);
    case kDryRun:
      command.options.dryRun = true;
      break;
    case kBackup:
      backup = true;
      backupSuffix = optarg != nullptr ? optarg : "~";
      break;
    case 'r':
      command.recursive = true;
      break;
    case kInclude:
      command.includes.emplace_back(optarg);
      break;
    case '0':
      command.nullRows = true;
      break;
    case kFilesFrom:
      command.filesFrom = true;
      command.filesFromName = optarg;
      break;
    case kCount:
      command.show = Show::kCount;
      break;
    case 'q':
      command.show = Show::kNothing;
      break;
    case kDiff:
      command.show = Show::kDiff;
      break;
    case kColor:
      return TakeColor(optarg, command);
    case kRowThreads:
      return TakeRowThreads(optarg, command);
  }
  return std::nullopt;
}

// The checks of the command as a whole, and the defaults.
BatchCommand Checked(BatchCommand command, bool backup, std::string backupSuffix) {
  // "chýbajú súbory."
  if (command.operands.empty() && !command.filesFrom) return Refuse("chýbajú súbory.");
  if (!command.includes.empty() && !command.recursive) {
    return Refuse("prepínač --include platí len s -r.");  // "prepínač --include platí len s -r."
  }
  if (command.show == BatchCommand::Show::kDiff && !command.options.dryRun) {
    // "prepínač --diff platí len s --dry-run."
    return Refuse("prepínač --diff platí len s --dry-run.");
  }
  if (backup && (backupSuffix.empty() || backupSuffix.find('/') != std::string::npos ||
                 backupSuffix == ossel::platform::FileLocation::kTempSuffix)) {
    // "prípona zálohy „X“ nesmie byť prázdna, obsahovať „/“ ani byť „$$$“."
    return Refuse("prípona zálohy „" + backupSuffix +
                  "“ nesmie byť prázdna, obsahovať „/“ ani byť „$$$“.");
  }
  if (command.includes.empty()) command.includes = {"*.htm", "*.html"};
  if (backup) command.options.backupSuffix = std::move(backupSuffix);
  return command;
}

}  // namespace

const char* UsageLine() noexcept { return "ossel-batch [VOĽBA]... [--] SÚBOR..."; }

// Every description below starts at the 31st letter of its line, and no line is longer
// than 80 letters.
const char* HelpText() noexcept {
  return "\n"
         "Prepíše každý SÚBOR na mieste, riadok po riadku, rovnako ako tlačidlo\n"
         "„Vykonať“ programu Ossel HTML. Texty sa používajú presne tak, ako sú zadané.\n"
         "\n"
         "Pravidlá:\n"
         "      --replace HĽADANÝ NOVÝ  nahradiť každý výskyt textu HĽADANÝ textom NOVÝ\n"
         "                              (opakovateľná: páry v zadanom poradí)\n"
         "      --spaces                zameniť úvodné medzery textov za pevné medzery\n"
         "      --tag MENO ATRIBÚT      do tagu MENO doplniť text ATRIBÚT\n"
         "                              (napríklad HTML 'lang=\"sk\"')\n"
         "      --encoding=KÓDOVANIE    kódovanie všetkých súborov: UTF-8, ISO-8859-2...\n"
         "                              alebo auto (predvolené): každý súbor podľa seba\n"
         "\n"
         "Súbory:\n"
         "  -r, --recursive             prejsť priečinky medzi SÚBORmi\n"
         "      --include=VZOR          pri -r brať súbory s názvom podľa VZORu\n"
         "                              (opakovateľná; predvolene *.htm a *.html)\n"
         "      --files-from=ZOZNAM     brať aj SÚBORy zo ZOZNAMu, jeden na riadok\n"
         "                              (s -0 oddelené NUL; - je štandardný vstup)\n"
         "\n"
         "Beh a výstup:\n"
         "      --dry-run               vypísať zmeny, ale nič nezapísať\n"
         "      --diff                  pri --dry-run vypísať zmeny ako diff -u\n"
         "      --color[=KEDY]          farebný diff: auto (predvolené, na termináli\n"
         "                              bez NO_COLOR), always (bez KEDY) alebo never\n"
         "      --count                 vypísať len počet zmenených riadkov súborov\n"
         "  -q, --quiet                 nevypísať nič, len návratovú hodnotu a správy\n"
         "      --backup[=PRÍPONA]      pôvodný súbor ponechať ako SÚBOR+PRÍPONA\n"
         "                              (predvolene ~)\n"
         "  -0, --null                  riadky ako SÚBOR NUL PÔVODNÝ NUL NOVÝ NUL,\n"
         "                              v UTF-8 a bez escapovania\n"
         "      --help                  vypísať túto pomoc\n"
         "      --version               vypísať verziu\n"
         "\n"
         "Voľby stoja pred prvým SÚBORom; za -- sú všetko SÚBORy. Dlhé voľby stačí\n"
         "skrátiť tak, aby boli jednoznačné (--rep), a hodnotu dať aj za =.\n"
         "Na štandardný výstup píše každú zmenu nahradeného súboru ako\n"
         "SÚBOR<TAB>PÔVODNÝ RIADOK<TAB>NOVÝ RIADOK v UTF-8; spätná lomka, tabulátor,\n"
         "CR, riadiace znaky (aj DEL) a bajty, ktoré nie sú znakom, sú escapované\n"
         "(\\\\, \\t, \\r, \\xHH).\n"
         "\n"
         "Návratová hodnota:\n"
         "  0      všetky súbory prepísané a všetky riadky zapísané\n"
         "  1      niektorý súbor chýba alebo nebol prepísaný\n"
         "  2      chybné použitie (nič sa nezmenilo)\n"
         "  3      chyba vstupu alebo výstupu zastavila beh\n"
         "  4      všetky súbory spracované, ale niektoré riadky sa nezapísali\n"
         "  141    čitateľ výstupu skončil a súbory ostali nespracované (SIGPIPE)\n"
         "  128+N  beh zastavil signál N (SIGINT, SIGTERM, SIGHUP)\n"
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
      return Refuse("prepínač " + std::string(arg) +
                    " stojí za súborom; názov súboru, ktorý sa začína „-“, patrí za --.");
    } else {
      command.operands.emplace_back(arg);
    }
  }
  return Checked(std::move(command), backup, std::move(backupSuffix));
}

}  // namespace ossel::cli
