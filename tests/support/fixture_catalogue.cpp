#include "fixture_catalogue.h"

#include "run_process.h"
#include "temp_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace {

// The stamp holds the recipe whole, one argument a line, so a changed recipe is seen however
// small the change, and a stale fixture can be read beside what made it.
std::string RecipeText(const TFixtureRecipe& recipe) {
  std::string text;
  for (const auto& step : recipe.Steps) {
    text += "ffmpeg\n";
    for (const auto& argument : step) text += argument + "\n";
  }
  return text;
}

bool IsCurrent(const std::string& path, const std::string& stamp, const std::string& text) {
  return PathExists(path) && ReadTextFile(stamp) == text;
}

// Held while one process makes a fixture; others wait, then find it made.
class TFileLock {
public:
  explicit TFileLock(const std::string& path) : FFd(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
    if (FFd < 0 || ::flock(FFd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  }
  ~TFileLock() { ::close(FFd); }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

private:
  int FFd;
};

// Each step writes a temporary name in the fixture's folder (the ending kept for ffmpeg); the
// last one is renamed over the fixture, so no reader ever sees half a file.
void Make(const TFixtureRecipe& recipe, const std::string& path) {
  const std::filesystem::path target(path);
  const std::string partialPrefix =
      (target.parent_path() / (".partial-" + std::to_string(::getpid()) + "-")).string();
  std::string previous;
  for (size_t i = 0; i < recipe.Steps.size(); ++i) {
    const std::string output = partialPrefix + std::to_string(i) + "-" + target.filename().string();
    std::vector<std::string> arguments = recipe.Steps[i];
    for (auto& argument : arguments)
      if (argument == "{previous}") argument = previous;
    arguments.push_back(output);
    try {
      MakeMedia(arguments);
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(output, ignored);
      if (!previous.empty()) std::filesystem::remove(previous, ignored);
      throw;
    }
    if (!previous.empty()) std::filesystem::remove(previous);
    previous = output;
  }
  std::filesystem::rename(previous, path);
}

}  // namespace

TFixtureRecipe Recipe(const std::string& name, std::vector<std::string> ffmpegArguments) {
  return {name, {std::move(ffmpegArguments)}};
}

std::string FixtureFolder() { return QUELLIVO_FIXTURE_DIR; }

std::string FixturePath(const TFixtureRecipe& recipe) {
  const std::string path = FixtureFolder() + "/" + recipe.Name;
  const std::string stamp = path + ".recipe";
  const std::string text = RecipeText(recipe);
  if (IsCurrent(path, stamp, text)) return path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const TFileLock lock(path + ".lock");
  if (IsCurrent(path, stamp, text)) return path;
  Make(recipe, path);
  // The stamp last, and renamed into place too: a fixture whose stamp matches is whole.
  const std::string partialStamp = stamp + ".partial-" + std::to_string(::getpid());
  WriteTextFile(partialStamp, text);
  std::filesystem::rename(partialStamp, stamp);
  return path;
}

void MakeMedia(const std::vector<std::string>& ffmpegArguments) {
  std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  arguments.insert(arguments.end(), ffmpegArguments.begin(), ffmpegArguments.end());
  const TProcessResult run = RunProcess(arguments);
  if (run.ExitCode != 0) throw std::runtime_error("ffmpeg failed: " + run.Err + run.Out);
}
