/*
 * Turns the arguments of ossel-batch into one BatchCommand, or into a refusal with a Slovak
 * message, and holds the usage and help texts. The arguments are read once from left to right;
 * options fill the command until the first operand or "--", and the first error ends the reading
 * with a fresh command that carries nothing read before it. Conditions that depend on more than
 * one argument wait until the loop is over. Nothing is printed and no file is touched here; the
 * caller acts on the kind of the result.
 */
#include "tools/BatchCommandLine.h"

#include <optional>
#include <string_view>

#include "platform/CodePage.h"

namespace ossel::batchtool {
namespace {

using Kind = BatchCommand::Kind;

BatchCommand Answer(Kind kind) {
  BatchCommand command;
  command.kind = kind;
  return command;
}

// The problem is a UTF-8 sentence with its full stop, without the program's name or the usage
// line.
BatchCommand Refuse(std::string problem) {
  BatchCommand command;
  command.kind = Kind::kUsageError;
  command.problem = std::move(problem);
  return command;
}

}  // namespace

// The literal is cut after \xBD because a hex escape takes in every hex digit that follows it, and
// B and A are hex digits.
const char* UsageLine() noexcept { return "ossel-batch [VO\xC4\xBD" "BA]... [--] S\xC3\x9A" "BOR..."; }

// Every description below starts at the 31st letter of its line, and no line is longer
// than 80 letters.
const char* HelpText() noexcept {
  // Count letters, not bytes, when aligning: \xC3\x93 is two bytes but one column, and a cut
  // between quotes takes none. Keep a cut wherever the letter after an escape is a hex digit (0-9,
  // a-f, A-F).
  return "\n"
         "Prep\xC3\xAD\xC5\xA1" "e ka\xC5\xBE" "d\xC3\xBD S\xC3\x9A" "BOR na mieste, riadok po riadku, rovnako ako tla\xC4\x8Didlo\n"
         "\xE2\x80\x9EVykona\xC5\xA5\xE2\x80\x9C programu Ossel HTML. Texty sa pou\xC5\xBE\xC3\xADvaj\xC3\xBA presne tak, ako s\xC3\xBA zadan\xC3\xA9.\n"
         "\n"
         "Pravidl\xC3\xA1:\n"
         "      --replace H\xC4\xBD" "ADAN\xC3\x9D NOV\xC3\x9D  nahradi\xC5\xA5 ka\xC5\xBE" "d\xC3\xBD v\xC3\xBDskyt textu H\xC4\xBD" "ADAN\xC3\x9D textom NOV\xC3\x9D\n"
         "      --spaces                zameni\xC5\xA5 \xC3\xBAvodn\xC3\xA9 medzery textov za pevn\xC3\xA9 medzery\n"
         "      --tag MENO ATRIB\xC3\x9AT      do tagu MENO doplni\xC5\xA5 text ATRIB\xC3\x9AT\n"
         "                              (napr\xC3\xADklad HTML 'lang=\"sk\"')\n"
         "      --encoding K\xC3\x93" "DOVANIE    k\xC3\xB3" "dovanie v\xC5\xA1" "etk\xC3\xBD" "ch s\xC3\xBA" "borov: UTF-8, ISO-8859-2...\n"
         "                              alebo auto (predvolen\xC3\xA9): ka\xC5\xBE" "d\xC3\xBD s\xC3\xBA" "bor pod\xC4\xBE" "a seba\n"
         "\n"
         "Beh:\n"
         "      --dry-run               vyp\xC3\xADsa\xC5\xA5 zmeny, ale ni\xC4\x8D nezap\xC3\xADsa\xC5\xA5\n"
         "      --backup[=PR\xC3\x8DPONA]      p\xC3\xB4vodn\xC3\xBD s\xC3\xBA" "bor ponecha\xC5\xA5 ako S\xC3\x9A" "BOR+PR\xC3\x8DPONA\n"
         "                              (predvolene ~)\n"
         "  -r, --recursive             prejs\xC5\xA5 prie\xC4\x8Dinky medzi S\xC3\x9A" "BORmi\n"
         "      --include VZOR          pri -r bra\xC5\xA5 s\xC3\xBA" "bory s n\xC3\xA1zvom pod\xC4\xBE" "a VZORu\n"
         "                              (opakovate\xC4\xBEn\xC3\xA1; predvolene *.htm a *.html)\n"
         "  -0, --null                  riadky ako S\xC3\x9A" "BOR NUL P\xC3\x94VODN\xC3\x9D NUL NOV\xC3\x9D NUL,\n"
         "                              v UTF-8 a bez escapovania\n"
         "      --help                  vyp\xC3\xADsa\xC5\xA5 t\xC3\xBAto pomoc\n"
         "      --version               vyp\xC3\xADsa\xC5\xA5 verziu\n"
         "\n"
         "Vo\xC4\xBE" "by stoja pred prv\xC3\xBDm S\xC3\x9A" "BORom; za -- s\xC3\xBA v\xC5\xA1" "etko S\xC3\x9A" "BORy.\n"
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
  // The kind is not set anywhere below, so a command read to its end keeps the default one.
  BatchCommand command;
  bool optionsEnded = false;
  bool backup = false;
  std::string backupSuffix = "~";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded) {
      command.operands.emplace_back(arg);
      continue;
    }
    // Tested before the check for options behind a file, so "a.htm -- -b.htm" is accepted and
    // gives two operands. A second "--" is an operand itself.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" and an empty argument count as operands. Past this point the argument has at
    // least two characters, so arg[1] can be read below.
    if (arg.size() < 2 || arg[0] != '-') {
      command.operands.emplace_back(arg);
      continue;
    }
    if (!command.operands.empty()) {
      // "prepínač X stojí za súborom; názov súboru, ktorý sa začína „-“, patrí za --."
      return Refuse("prep\xC3\xADna\xC4\x8D " + std::string(arg) +
                    " stoj\xC3\xAD za s\xC3\xBA" "borom; n\xC3\xA1zov s\xC3\xBA" "boru, ktor\xC3\xBD "
                    "sa za\xC4\x8D\xC3\xADna \xE2\x80\x9E-\xE2\x80\x9C, patr\xC3\xAD za --.");
    }
    // Answers at once: what stands behind it is not looked at, but an error in front of it has
    // already been refused.
    if (arg == "--help") return Answer(Kind::kHelp);
    if (arg == "--version") return Answer(Kind::kVersion);
    if (arg == "--replace" || arg == "--tag") {
      // Two more arguments must exist: with argc 4 and the option at i = 2, only argv[3] is left,
      // 4 - 2 = 2, and it is refused.
      if (argc - i <= 2) {
        // "prepínač X potrebuje dva texty."
        return Refuse("prep\xC3\xADna\xC4\x8D " + std::string(arg) + " potrebuje dva texty.");
      }
      // The texts of the rules are Unicode; the run puts them into each file's encoding.
      for (int k = 1; k <= 2; ++k) {
        // Both texts are checked before either is stored.
        if (!platform::IsValidUtf8(argv[i + k])) {
          // "text „…“ nie je zapísaný v UTF-8."
          return Refuse("text \xE2\x80\x9E" + std::string(argv[i + k]) +
                        "\xE2\x80\x9C nie je zap\xC3\xADsan\xC3\xBD v UTF-8.");
        }
      }
      // Both texts are taken whatever they look like, so "--replace -- x" searches for "--".
      std::optional<std::string> first(argv[i + 1]);
      std::optional<std::string> second(argv[i + 2]);
      if (arg == "--replace") {
        // A repeated option overwrites the texts of the earlier one; there is one replace rule and
        // one tag rule at most.
        command.settings.replaceRule = true;
        command.settings.searchText = std::move(*first);
        command.settings.replacementText = std::move(*second);
      } else {
        command.settings.tagRule = true;
        command.settings.tagName = std::move(*first);
        command.settings.attributeText = std::move(*second);
      }
      // Steps over the two texts; the loop's own ++i then leaves the last of them behind.
      i += 2;
    } else if (arg == "--encoding") {
      if (argc - i <= 1) {
        // "prepínač --encoding potrebuje názov kódovania."
        return Refuse("prep\xC3\xADna\xC4\x8D --encoding potrebuje n\xC3\xA1zov k\xC3\xB3" "dovania.");
      }
      const std::string name = argv[++i];
      // "auto" is no encoding's name and passes without a lookup. For a name that Find does not
      // have, iconv's answer only chooses between two messages; both refuse.
      if (name != "auto" && platform::Encoding::Find(name) == nullptr) {
        if (platform::Encoding::IsKnownToIconv(name)) {
          // "súbory v kódovaní X program nevie upravovať."
          return Refuse("s\xC3\xBA" "bory v k\xC3\xB3" "dovan\xC3\xAD " + name +
                        " program nevie upravova\xC5\xA5.");
        }
        return Refuse("nezn\xC3\xA1me k\xC3\xB3" "dovanie " + name + ".");  // "neznáme kódovanie X."
      }
      command.options.encoding = name;
    } else if (arg == "--spaces") {
      command.settings.spaceRule = true;
    } else if (arg == "--dry-run") {
      command.options.dryRun = true;
    } else if (arg == "--backup" || arg.starts_with("--backup=")) {
      backup = true;
      // "--backup=" is 9 characters long, so "--backup=.bak" gives ".bak". A plain --backup after
      // it goes back to "~".
      backupSuffix = arg == "--backup" ? "~" : std::string(arg.substr(9));
      // The suffix is joined to the file's name, and a slash would turn the result into a path in
      // another folder. The check runs at each --backup, so a later good suffix does not excuse an
      // earlier bad one.
      if (backupSuffix.empty() || backupSuffix.find('/') != std::string::npos ||
          backupSuffix == "$$$") {
        // "prípona zálohy „X“ nesmie byť prázdna, obsahovať „/“ ani byť „$$$“."
        return Refuse("pr\xC3\xADpona z\xC3\xA1lohy \xE2\x80\x9E" + backupSuffix +
                      "\xE2\x80\x9C nesmie by\xC5\xA5 pr\xC3\xA1zdna, obsahova\xC5\xA5 "
                      "\xE2\x80\x9E/\xE2\x80\x9C ani by\xC5\xA5 \xE2\x80\x9E$$$\xE2\x80\x9C.");
      }
    } else if (arg == "--recursive") {
      command.recursive = true;
    } else if (arg == "--include" || arg.starts_with("--include=")) {
      if (arg == "--include") {
        if (argc - i <= 1) {
          // "prepínač --include potrebuje vzor."
          return Refuse("prep\xC3\xADna\xC4\x8D --include potrebuje vzor.");
        }
        command.includes.emplace_back(argv[++i]);
      } else {
        // "--include=" is 10 characters long; the rest is the pattern. Patterns add up over
        // repeated options, unlike the texts of the rules.
        command.includes.emplace_back(arg.substr(10));
      }
    } else if (arg == "--null") {
      command.nullRows = true;
    } else if (arg[1] != '-') {
      // Short options, also together ("-r0").
      for (const char letter : arg.substr(1)) {
        // One unknown letter refuses the whole group: "-rx" fails although r is known, and the
        // message names the full argument.
        if (letter == 'r') {
          command.recursive = true;
        } else if (letter == '0') {
          command.nullRows = true;
        } else {
          return Refuse("nezn\xC3\xA1my prep\xC3\xADna\xC4\x8D " + std::string(arg) + ".");
        }
      }
    } else {
      return Refuse("nezn\xC3\xA1my prep\xC3\xADna\xC4\x8D " + std::string(arg) + ".");
    }
  }
  // Reached also by "-r" or "--" alone. A rule is not demanded here: files without any rule option
  // pass.
  if (command.operands.empty()) return Refuse("ch\xC3\xBD" "baj\xC3\xBA s\xC3\xBA" "bory.");
  // Checked after the loop so that --include may stand before -r. It must also stay ahead of the
  // defaults below, which would make every run without -r look as if it had patterns.
  if (!command.includes.empty() && !command.recursive) {
    // "prepínač --include platí len s -r."
    return Refuse("prep\xC3\xADna\xC4\x8D --include plat\xC3\xAD len s -r.");
  }
  // Given patterns replace these two rather than join them: "--include *.php" no longer matches
  // .htm files.
  if (command.includes.empty()) command.includes = {"*.htm", "*.html"};
  // Without --backup the command's own default stays; the "~" set at the top must not reach it, or
  // every run would ask for backups.
  if (backup) command.options.backupSuffix = std::move(backupSuffix);
  return command;
}

}  // namespace ossel::batchtool
