/*
 * Turns a command line's words into one TBatchArguments, and builds the help, version and format
 * list texts. ParseBatchArguments reads the words left to right, then ChooseConversion checks them
 * together and sets the tab. Only a line without a fault goes on to ExpandFolders, which needs
 * that tab to choose the kinds of video it looks for. Usage faults are not thrown: the first stays
 * in Error, so a caller looks there before using the rest.
 */
#include "batch_arguments.h"

#include "output_formats.h"
#include "source_kinds.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

#ifndef QUELLIVO_VERSION
#error "the build gives QUELLIVO_VERSION"
#endif

namespace {

// "mp4, mpeg1, ..." from the table, so a new row needs no change here.
std::string FormatNames() {
  std::string names;
  for (const TOutputFormat& format : DecoderFormats()) {
    if (!names.empty()) names += ", ";
    names += format.ShortName;
  }
  return names;
}

// The tab and format the options name, and the faults of a conversion asked for wrongly.
void ChooseConversion(bool encode, const std::optional<std::string>& format, TBatchArguments& result) {
  auto fail = [&result](std::string why) {
    if (result.Error.empty()) result.Error = std::move(why);  // the first fault is the one to mend
  };
  if (encode && format) fail("--encode and --decode cannot be given together");
  // All the words are read by now, so an option's own fault is already in Error and stands: a bare
  // --decode leaves format empty, yet the user sees its message and not this one.
  if (!encode && !format) fail("say what to do: --encode, or --decode FORMAT");
  if (encode) result.TabIndex = EncoderTabIndex;
  if (format) {
    result.TabIndex = DecoderTabIndex;
    if (const auto index = DecoderFormatIndex(*format))
      result.FormatIndex = *index;
    else
      fail("unknown format '" + *format + "'; the formats are " + FormatNames());
  }
  if (result.Files.empty()) fail("no file to convert");
}

// --jobs: "auto" (0), or a count from 1 to MaxJobs; nullopt for anything else.
constexpr int MaxJobs = 256;
std::optional<int> ReadJobs(const std::string& text) {
  if (text == "auto") return 0;
  int count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // The whole text must be the number: "4x" stops before its end, "" and " 4" do not start with a
  // digit, and a number too big for int comes back as an error. 0 is refused as a count, since it
  // stands for auto.
  if (error != std::errc() || end != text.data() + text.size() || count < 1 || count > MaxJobs) return std::nullopt;
  return count;
}

// --jobs with its value; the fault, if any.
std::optional<std::string> TakeJobs(const std::optional<std::string>& given, bool& jobsGiven, TBatchArguments& result) {
  // A missing value and an unreadable one both end as nullopt and share one message. The option
  // counts as given even when its value is bad, and Jobs changes only on a sound first use.
  const auto jobs = given ? ReadJobs(*given) : std::nullopt;
  const bool twice = jobsGiven;
  jobsGiven = true;
  if (!jobs) return "--jobs needs a number of files at once, 1 to " + std::to_string(MaxJobs) + ", or auto";
  if (twice) return "--jobs is given twice";
  result.Jobs = *jobs;
  return std::nullopt;
}

}  // namespace

TBatchArguments ParseBatchArguments(const std::vector<std::string>& arguments) {
  TBatchArguments result;
  bool help = false, version = false, listFormats = false, encode = false, toGiven = false, jobsGiven = false;
  std::optional<std::string> format;
  auto fail = [&result](std::string why) {
    if (result.Error.empty()) result.Error = std::move(why);  // the first fault is the one to mend
  };

  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" or an empty word is too short to be an option and is taken as a file. After "--"
    // even "--encode" is a file name.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      result.Files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> attached;
    // Only a long option is split, at its first "=": "--to=a=b" gives the name --to and the value
    // a=b, while "-h=1" stays whole and ends as unknown.
    if (const size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
      name = argument.substr(0, equals);
      attached = argument.substr(equals + 1);
    }
    // Stepping i keeps the loop from reading the value again as a file or option. The next word is
    // taken whatever it looks like, so "--to --encode" names a folder. Call it once per option: a
    // second call could swallow a further word.
    auto value = [&]() -> std::optional<std::string> {
      if (attached) return attached;
      if (i + 1 < arguments.size()) return arguments[++i];
      return std::nullopt;
    };
    const bool takesValue = name == "--decode" || name == "--to" || name == "--jobs";
    if (attached && !takesValue) {
      fail(name + " takes no value");
    } else if (name == "--help" || name == "-h") {
      help = true;
    } else if (name == "--version") {
      version = true;
    } else if (name == "--list-formats") {
      listFormats = true;
    } else if (name == "--encode") {
      encode = true;
    } else if (name == "--decode") {
      const auto given = value();
      if (!given || given->empty())
        fail("--decode needs a format (" + FormatNames() + ")");
      else if (format)
        fail("--decode is given twice");
      else
        format = *given;
    } else if (name == "--to") {
      const auto given = value();
      if (!given || given->empty())
        fail("--to needs a folder");
      else if (toGiven)
        fail("--to is given twice");
      else
        result.OutputDir = *given;
      toGiven = true;
    } else if (name == "--jobs") {
      if (const auto why = TakeJobs(value(), jobsGiven, result)) fail(*why);
    } else {
      fail("unknown option " + argument);
    }
  }

  // The defaults replace all that was read, Error included, so "--bogus --help" still gives the
  // help. With several given, help goes before version and version before the list.
  if (help || version || listFormats) {
    result = TBatchArguments{};
    result.Action = help ? TBatchAction::Help : version ? TBatchAction::Version : TBatchAction::ListFormats;
    return result;
  }
  ChooseConversion(encode, format, result);
  if (result.Error.empty()) ExpandFolders(result);
  return result;
}

// The new list replaces Files only at the end. When a folder cannot be read, Files is left with
// names already moved out, so it must not be used once Error is set.
void ExpandFolders(TBatchArguments& arguments) {
  std::vector<std::string> files;
  bool folderGiven = false;
  for (std::string& file : arguments.Files) {
    std::error_code error;
    // This form reports through error and does not throw: a path that is missing counts as no
    // folder and stays in the list as a file.
    if (!std::filesystem::is_directory(file, error)) {
      files.push_back(std::move(file));
      continue;
    }
    folderGiven = true;
    try {
      for (std::string& found : SourcesInFolder(file, arguments.TabIndex)) files.push_back(std::move(found));
    } catch (const std::filesystem::filesystem_error& failure) {
      arguments.Error = "cannot read the folder " + file + ": " + failure.code().message();
      return;
    }
  }
  arguments.Files = std::move(files);
  if (arguments.Files.empty() && folderGiven) {
    arguments.Error = arguments.TabIndex == DecoderTabIndex
                          ? "the folders given hold no video to convert"
                          : "the folders given hold no video of the kinds --encode converts";
  }
}

// The exit statuses have to match what the run returns, 128 + signal: SIGINT is 2, so 130; SIGTERM
// 15, so 143; SIGHUP 1, so 129; SIGQUIT 3, so 131.
std::string UsageText() {
  return "Usage: quellivo-batch --encode [--to DIR] FILE...\n"
         "       quellivo-batch --decode FORMAT [--to DIR] FILE...\n"
         "       quellivo-batch --list-formats | --help | --version\n"
         "\n"
         "Converts each FILE as the Quellivo window does: --encode makes\n"
         "DivX videos (name.divx) of any videos, --decode makes FORMAT of any videos, DivX\n"
         "or other. A FILE that is a folder stands for the videos below it, sorted by path.\n"
         "Outputs go into DIR, the current folder by default, named after their sources;\n"
         "a name that is taken gets a number, so no file is ever written over.\n"
         "On a terminal each file's line shows its progress, the speed (2.4x real time)\n"
         "and the time left; a file of a damaged source that could be read only in part\n"
         "is \"converted (partly: ...)\".\n"
         "\n"
         "--jobs N converts up to N files at once, with the same outputs and names as\n"
         "one at a time and the lines in the order given; --jobs auto, the default,\n"
         "picks N from the cores this process may use and the format's own threads;\n"
         "--jobs 1 converts one after another. With several at once the terminal's\n"
         "line counts the files done, with the speed of all and the run's time left.\n"
         "\n"
         "FORMAT is one of " + FormatNames() + "\n"
         "(--list-formats shows what each one makes).\n"
         "Options may stand anywhere; -- ends them, for a FILE whose name begins with -.\n"
         "\n"
         "SIGINT, SIGTERM, SIGHUP or SIGQUIT stops the run as Ctrl+C does; SIGUSR1\n"
         "pauses it and resumes it, Ctrl+Z suspends it with its tools until fg.\n"
         "\n"
         "An output folder that goes away or stops taking files mid-run ends the run\n"
         "at the file that met it; the files after it are counted as not converted.\n"
         "\n"
         "Exit status: 0 every file converted, 1 some failed, 2 bad usage,\n"
         "128 plus the signal when stopped by one (130, 143, 129, 131).\n";
}

std::string VersionText() { return std::string("quellivo-batch ") + QUELLIVO_VERSION + "\n"; }

// Measures all the rows first, then pads each cell to the widest plus two blanks: beside a widest
// name of 6, a name of 3 gets 6 + 2 - 3 = 5. No cell is wider than the width measured, so the
// unsigned subtraction cannot wrap.
std::string FormatListText() {
  size_t nameWidth = 0, itemWidth = 0;
  for (const TOutputFormat& format : DecoderFormats()) {
    nameWidth = std::max(nameWidth, std::string_view(format.ShortName).size());
    itemWidth = std::max(itemWidth, std::string_view(format.ItemText).size());
  }
  std::string text;
  for (const TOutputFormat& format : DecoderFormats()) {
    const std::string_view name = format.ShortName, item = format.ItemText;
    text.append(name).append(nameWidth + 2 - name.size(), ' ');
    text.append(item).append(itemWidth + 2 - item.size(), ' ');
    text.append("name").append(format.Ending).push_back('\n');
  }
  return text;
}
