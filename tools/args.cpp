// The command line of rawbitmap: options anywhere, `--` ending them,
// `--name=value` and `-jN` forms, and the checks of which options and how
// many arguments each command takes.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool.h"

#ifndef RB_VERSION_STRING
// Used when the build defines no version, so that --version still prints something.
#define RB_VERSION_STRING "unknown"
#endif

namespace rbtool {

namespace {

// Printed unchanged by --help. The test HelpAndUsageErrors searches it for phrases such as "info
// FILE" and "Exit status", so rewording those breaks the test. The --worker option, which
// parseArgs accepts, is not listed here.
const char kHelp[] =
    "Usage: rawbitmap [OPTIONS] COMMAND ARGUMENTS...\n"
    "\n"
    "Commands:\n"
    "  info FILE... [--json]\n"
    "      For each file: the reader that took it, width and height, the\n"
    "      RawBitmapFormat, bits per channel, whether it has alpha, the\n"
    "      resolution in dpi and the ICC profile's name and size. --json prints\n"
    "      one JSON object per file and line instead.\n"
    "  convert IN OUT [--format NAME] [--rle] [--import-format NAME]\n"
    "      Reads IN with the reader it belongs to, converts it to the\n"
    "      RawBitmapFormat NAME when given (e.g. RGB, RGBA, g, RRGGBB), and\n"
    "      writes OUT with the writer whose FileExtensions list OUT's extension.\n"
    "      OUT is written beside its final name and renamed into place: after\n"
    "      a failure or an interrupt it is the old file, or absent.\n"
    "      --rle writes run-length encoded data (writers with RLECompressed,\n"
    "      e.g. .tga).\n"
    "  convert IN - --to EXT\n"
    "      The same, written to standard output by the writer of EXT.\n"
    "  convert --to EXT [-o DIR] [-j N] FILE...\n"
    "      Converts every FILE to EXT, each written beside it (or into DIR,\n"
    "      made when missing) under its name with the new extension. N worker\n"
    "      processes run side by side (default: one per CPU); a bar counts the\n"
    "      files on a terminal; a failure does not stop the others, a\n"
    "      summary line ends the run, and the exit status is 1 when any file\n"
    "      failed. With --to every argument is an input (IN - aside).\n"
    "  compare A B [--tolerance N]\n"
    "      Reads both images and prints how many pixels differ and the largest\n"
    "      difference of a channel, in the images' own depth (images of\n"
    "      different formats are compared in a common one). Differences up to\n"
    "      N are accepted. Exit status as cmp: 0 same, 1 different, 2 trouble.\n"
    "  formats\n"
    "      Lists the loaded readers and writers with their extensions, and\n"
    "      the RawBitmapFormat names.\n"
    "\n"
    "A FILE or IN of '-' is standard input. Pipes, FIFOs and devices are read\n"
    "once into memory. Readers are tried in the order the file's first bytes\n"
    "fit their signatures (BMP, HDR; TGA has none).\n"
    "\n"
    "Options:\n"
    "  --plugins DIR   load the modules from DIR: module files or unpacked\n"
    "                  .xojo_plugin packages (default: beside this program)\n"
    "  --format NAME   the RawBitmapFormat convert writes (any case)\n"
    "  --to EXT        the writer, by extension (bmp, tga, hdr; any case)\n"
    "  -o DIR          where convert --to writes its files\n"
    "  -j N            worker processes of convert --to\n"
    "  --import-format RGB|RRGGBB|RGBf\n"
    "                  the format readers with a choice (Radiance .hdr) read\n"
    "                  into: 8-bit, 16-bit or float RGB (default RGB)\n"
    "  -q, --quiet     no progress bar, no line per converted file, no\n"
    "                  summary when all went well, no compare line\n"
    "  --json          info as JSON\n"
    "  --tolerance N   compare: the largest channel difference accepted\n"
    "  --version       print the version\n"
    "  --help          show this text\n"
    "  --              end of options: what follows are file names\n"
    "\n"
    "Long reads and writes by codecs that report progress (TGA) show a bar on\n"
    "standard error when it is a terminal; Ctrl-C cancels them. Ctrl-C or\n"
    "SIGTERM at any other time ends the program, leaving no partial OUT.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be read, converted or\n"
    "written (the codec's ErrorMessage and ErrorValues entry are printed, or\n"
    "the system's reason), 2 for usage errors (unknown command or option,\n"
    "missing arguments, unknown format name, no writer for the extension),\n"
    "130 when interrupted. compare: 0, 1 or 2 as above.\n";

struct ImportFormatName {
  const char* name;
  RBInteger value;
};
// The value of the matching entry becomes Invocation::importFormat. The names are repeated in the
// help text and in the error message of parseArgs, so a new entry needs both updated.
constexpr ImportFormatName kImportFormats[] = {{"RGB", 0}, {"RRGGBB", 1}, {"RGBf", 2}};

}  // namespace

// Prints the problem with a hint at --help on stderr and returns the exit status, so a caller can
// report and leave in one expression, as failUsage does.
int usage(const std::string& problem) {
  std::fprintf(stderr, "rawbitmap: %s\nTry 'rawbitmap --help'.\n", problem.c_str());
  return kExitUsage;
}

// Works in two passes. The loop sorts argv into options and plain arguments, and refuses malformed
// options on the spot. Then the first plain argument becomes the command, and the checks that
// depend on it run: which options it takes, the import format, the tolerance and the number of
// arguments. They have to wait because options may stand before the command. When the program
// should end here, for help, version or a usage error, the result carries the status in exitNow.
Invocation parseArgs(int argc, char** argv) {
  auto done = [](int status) {
    // A fresh Invocation, so nothing parsed up to that point reaches the caller along with the
    // exit status.
    Invocation finished;
    finished.exitNow = status;
    return finished;
  };
  auto failUsage = [&](const std::string& problem) { return done(usage(problem)); };
  Invocation inv;
  Options& opts = inv.opts;
  bool& worker = inv.worker;
  std::vector<std::string>& args = inv.args;
  // Holds the option names without their values. Options that suit any command, such as -q, need
  // not be recorded, and a recorded one that is absent from the belongs table, such as --plugins,
  // passes with any command.
  std::vector<std::string> given;   // options seen, for the checks by command
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" stands for a standard stream and counts as an argument, as does an empty string.
    // The empty test must come before a[0] is looked at. After "--" a name such as "-x.tga" lands
    // here too.
    if (endOfOptions || a == "-" || a.empty() || a[0] != '-') {
      args.push_back(a);
      continue;
    }
    std::string value;
    bool hasValue = false;
    // Splits at the first '=', so "--plugins=/a=b" gives the name "--plugins" and the value
    // "/a=b". The attached short form below is limited to -j and -o.
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      hasValue = true;
    } else if (a.size() > 2 && a[0] == '-' && a[1] != '-' && (a[1] == 'j' || a[1] == 'o')) {
      value = a.substr(2);   // -j4, -oDIR
      a = a.substr(0, 2);
      hasValue = true;
    }
    // Yields the attached value if there is one, else consumes the next argument by advancing the
    // loop's own index. That argument is taken whatever it looks like: "--format --rle" makes
    // "--rle" the format name.
    auto take = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    const bool takesValue = a == "--plugins" || a == "--format" || a == "--import-format" || a == "--to" ||
                            a == "-o" || a == "-j" || a == "--tolerance";
    // Checked before the option is acted on, so "--rle=1" is refused instead of being read as a
    // plain --rle.
    if (hasValue && !takesValue) return failUsage(a + " takes no value");
    if (a == "--") {
      endOfOptions = true;
    } else if (a == "--help" || a == "-h") {
      // Help and version end the parsing at once. Arguments after them are not looked at, but a
      // malformed option before them has already been refused.
      std::fputs(kHelp, stdout);
      return done(kExitOk);
    } else if (a == "--version") {
      std::printf("rawbitmap %s\n", RB_VERSION_STRING);
      return done(kExitOk);
    } else if (takesValue) {
      // A repeated option overwrites the earlier value, so the last one counts.
      if (!take()) return failUsage(a + " needs a value");
      if (a == "--plugins") opts.pluginDir = value;
      if (a == "--format") opts.formatName = value;
      if (a == "--import-format") opts.importFormatName = value;
      // Drops one leading dot, so ".bmp" and "bmp" mean the same. Case is kept here; planJobs
      // lowers it when it builds output names.
      if (a == "--to") opts.to = !value.empty() && value[0] == '.' ? value.substr(1) : value;
      if (a == "-o") opts.outDir = value;
      if (a == "--tolerance") opts.tolerance = value;
      if (a == "-j") {
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(value.c_str(), &end, 10);
        // *end catches trailing text such as "4x", errno catches a number too large for long, and
        // the range keeps the conversion to int exact. As 0 is refused, a nonzero opts.jobs later
        // means that -j was given.
        if (value.empty() || *end || errno || n < 1 || n > 256) return failUsage("-j needs a number of workers, 1 to 256");
        opts.jobs = int(n);
      }
      given.push_back(a);
    } else if (a == "--rle") {
      opts.rle = true;
      given.push_back(a);
    } else if (a == "-q" || a == "--quiet") {
      opts.quiet = true;
    } else if (a == "--json") {
      opts.json = true;
      given.push_back(a);
    } else if (a == "--worker") {
      // Set for the processes that convert a single file of a batch. It makes the checks below
      // read "IN OUT --to EXT" as one conversion rather than as two inputs.
      worker = true;
    } else {
      return failUsage("unknown option " + a);
    }
  }
  if (args.empty()) return failUsage("no command given");
  inv.command = args[0];
  // From here on args holds just the command's own arguments, which the counts below rely on.
  args.erase(args.begin());
  const std::string& command = inv.command;
  if (command != "info" && command != "convert" && command != "formats" && command != "compare")
    return failUsage("unknown command " + command);

  // Which options belong to which command.
  struct Belongs {
    // The spaces around each command name matter: the search is for the name with a space on both
    // sides, so a name matches as a whole word and not as part of another.
    const char* option;
    const char* commands;
  };
  const Belongs belongs[] = {{"--format", " convert "}, {"--rle", " convert "},      {"--to", " convert "},
                             {"-o", " convert "},       {"-j", " convert "},         {"--json", " info "},
                             {"--tolerance", " compare "}, {"--import-format", " info convert compare "}};
  // The message reuses the table text without its last space: "info x.bmp --rle" gives "--rle
  // belongs to convert".
  for (const std::string& g : given)
    for (const Belongs& b : belongs)
      if (g == b.option && std::string(b.commands).find(" " + command + " ") == std::string::npos)
        return failUsage(g + " belongs to" + std::string(b.commands).substr(0, std::string(b.commands).size() - 1));

  RBInteger& importFormat = inv.importFormat;
  // The first matching name wins, because importFormat is then no longer negative. A value still
  // negative after the loop means no match, which is an error only if a name was given.
  for (const ImportFormatName& f : kImportFormats)
    if (importFormat < 0 && sameName(opts.importFormatName, f.name)) importFormat = f.value;
  if (!opts.importFormatName.empty() && importFormat < 0)
    return failUsage("unknown import format " + opts.importFormatName + " (RGB, RRGGBB or RGBf)");

  double& tolerance = inv.tolerance;
  if (!opts.tolerance.empty()) {
    char* end = nullptr;
    tolerance = std::strtod(opts.tolerance.c_str(), &end);
    // Text that is no number leaves end at its first character, so *end is nonzero, and "1.5x"
    // stops at the 'x'. strtod also accepts "inf" and "nan", which isfinite turns away.
    if (*end || !std::isfinite(tolerance) || tolerance < 0) return failUsage("--tolerance needs a number, 0 or more");
  }

  bool& batch = inv.batch;
  if (command == "info" && args.empty()) return failUsage("info needs at least one file");
  if (command == "formats" && !args.empty()) return failUsage("formats takes no arguments");
  if (command == "compare" && args.size() != 2) return failUsage("compare needs A and B");
  if (command == "convert") {
    // Without --to the writer follows from OUT's extension, so exactly two arguments are needed.
    // Standard output has no extension to go by and is refused.
    if (opts.to.empty()) {
      if (!opts.outDir.empty() || opts.jobs) return failUsage("-o and -j belong to convert --to EXT FILE...");
      if (args.size() != 2) return failUsage("convert needs IN and OUT");
      if (args[1] == "-") return failUsage("writing to standard output needs --to EXT");
    } else if (worker || (args.size() == 2 && args[1] == "-" && opts.outDir.empty() && !opts.jobs)) {
      // Reached by a worker or by "IN - --to EXT". The count is already known in the second case,
      // so this guards the worker form.
      if (args.size() != 2) return failUsage("convert needs IN and OUT");
    } else {
      // With --to, each argument is now an input: "convert --to bmp a.tga b.tga" makes two files
      // and does not write to b.tga.
      batch = true;
      if (args.empty()) return failUsage("convert --to EXT needs at least one file");
      // Adding -o or -j to "convert - - --to EXT" also leads here, because the single-conversion
      // form allows neither, and is then refused.
      for (const std::string& f : args)
        if (f == "-") return failUsage("convert --to EXT FILE... reads no standard input (use convert - - --to EXT)");
    }
  }

  return inv;
}

}  // namespace rbtool
