// Launcher files on disk: their text, their Exec= quoting read back by the Desktop Entry
// rules, replacement, copies and removal, and names that must not leave the shortcut folder.
#include "kiv/shortcut/posix/desktop_shortcut.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "file/scratch_folder.h"

namespace kiv::shortcut::posix {
namespace {

namespace fs = std::filesystem;
using file::testing::ScratchFolder;

// Reads the value of key from a launcher file's text with the string escapes undone.
std::string ValueOf(const std::string& text, const std::string& key) {
  // The leading newline ties the key to the start of a line, so "Name=" inside another value never
  // matches, and the first line of the file is never read as a key.
  const std::string prefix = "\n" + key + "=";
  const size_t start = text.find(prefix);
  if (start == std::string::npos) return "<missing>";
  const size_t valueStart = start + prefix.size();
  // Without a newline after the value, find gives npos and the subtraction runs past the end, so
  // substr takes the rest of the text.
  const std::string raw = text.substr(valueStart, text.find('\n', valueStart) - valueStart);
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it stands.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      value += raw[i];
      continue;
    }
    const char next = raw[++i];
    // Any other escaped character stands for itself, so a doubled backslash in the file gives one
    // backslash here.
    value += next == 's'   ? ' '
             : next == 'n' ? '\n'
             : next == 't' ? '\t'
             : next == 'r' ? '\r'
                           : next;
  }
  return value;
}

// Splits an Exec= value into arguments: quoted arguments lose their quotes and the backslash
// before each escaped character, "%%" is a literal percent.
std::vector<std::string> ExecArguments(const std::string& exec) {
  // Applied after ValueOf, so it undoes a second layer: the Exec= quoting inside an already
  // unescaped string value.
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (exec[i] == '"') {
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        // Inside quotes a backslash makes the next character literal; an unterminated quote ends
        // the argument at the end of the text.
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        argument += exec[i];
      }
      // Steps past the closing quote.
      ++i;
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) argument += exec[i];
    }
    std::string unpercented;
    for (size_t j = 0; j < argument.size(); ++j) {
      unpercented += argument[j];
      // For "100%%" the second percent is skipped, giving "100%".
      if (argument[j] == '%' && j + 1 < argument.size() && argument[j + 1] == '%') ++j;
    }
    arguments.push_back(unpercented);
  }
  return arguments;
}

bool HaveValidator() {
  // std::system returns 0 only when the shell finds the command.
  return std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
}

TEST(DesktopShortcutTest, PlainTargetGivesAMinimalLauncher) {
  // Even a target without blanks is written in double quotes.
  EXPECT_EQ(DesktopShortcut::DesktopEntry("5f0c0ffee", "/opt/kemba/kemba-updater"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=5f0c0ffee\n"
            "Exec=\"/opt/kemba/kemba-updater\"\n");
}

TEST(DesktopShortcutTest, NameKeepsLeadingBlanksBackslashesAndLineBreaks) {
  // The leading blank must become \s, while the trailing blank stays plain, as the expected text
  // shows.
  const std::string name = " North\\East\nline\ttab ";
  const std::string text = DesktopShortcut::DesktopEntry(name, "/t");
  EXPECT_NE(text.find("\nName=\\sNorth\\\\East\\nline\\ttab \n"), std::string::npos) << text;
  EXPECT_EQ(ValueOf(text, "Name"), name);
}

TEST(DesktopShortcutTest, ExecQuotingSurvivesAwkwardTargets) {
  ScratchFolder scratch;
  const bool validate = HaveValidator();
  if (!validate) std::printf("desktop-file-validate is not installed; files are not validated\n");
  struct Case {
    const char* name;
    std::string target;
    std::string execValue;  // the raw text after "Exec=", where it matters
  };
  // execValue carries two layers of escaping: for the backslash case the file holds four
  // backslashes, ValueOf turns them into two and ExecArguments into the single one of the target;
  // an empty execValue checks only the round trip.
  const Case kCases[] = {
      {"blank", "/home/a user/kemba updater", "\"/home/a user/kemba updater\""},
      {"double quote", "/tmp/say\"hi\"/prog", "\"/tmp/say\\\\\"hi\\\\\"/prog\""},
      {"backslash", "/tmp/back\\slash", "\"/tmp/back\\\\\\\\slash\""},
      {"percent", "/tmp/100%/prog", "\"/tmp/100%%/prog\""},
      {"dollar and backtick", "/tmp/$HOME/`id`/prog", ""},
      {"single quote and semicolon", "/tmp/it's;here/prog", ""},
      {"umlaut", "/tmp/K\xC3\xA4se/prog", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case writes launch.desktop in the same folder, so each one also replaces the file of
    // the case before it.
    DesktopShortcut shortcut("launch", (scratch / "shortcuts").string());
    ASSERT_TRUE(shortcut.CreateShortcut(c.target));
    const fs::path file = scratch / "shortcuts" / "launch.desktop";
    const std::string text = ScratchFolder::ReadFile(file);
    if (!c.execValue.empty()) {
      EXPECT_NE(text.find("\nExec=" + c.execValue + "\n"), std::string::npos) << text;
    }
    EXPECT_EQ(ExecArguments(ValueOf(text, "Exec")), std::vector<std::string>{c.target}) << text;
    if (validate) {
      // The validator must accept the file as written.
      EXPECT_EQ(std::system(("desktop-file-validate '" + file.string() + "'").c_str()), 0) << text;
    }
  }
}

TEST(DesktopShortcutTest, CreateMakesTheFolderAndReplacesAnOldShortcut) {
  ScratchFolder scratch;
  const fs::path folder = scratch / "data" / "shortcuts";
  // Neither data nor shortcuts exists yet, so CreateShortcut must make both levels.
  DesktopShortcut shortcut("0123456789abcdef01234567", folder.string());
  ASSERT_TRUE(shortcut.CreateShortcut("/old/target"));
  ASSERT_TRUE(shortcut.CreateShortcut("/new/target"));

  const fs::path file = folder / "0123456789abcdef01234567.desktop";
  const std::string text = ScratchFolder::ReadFile(file);
  // The quotes remain because ValueOf undoes only the string escapes, not the Exec= quoting.
  EXPECT_EQ(ValueOf(text, "Exec"), "\"/new/target\"");
  EXPECT_EQ(ValueOf(text, "Name"), "0123456789abcdef01234567");
  EXPECT_EQ(ValueOf(text, "Type"), "Application");
  // Launchers outside the application folders start only when executable.
  EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Nothing but the launcher is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(DesktopShortcutTest, CreateFailsWithoutTouchingAnythingOutsideItsFolder) {
  ScratchFolder scratch;
  // A regular file sits where the shortcut folder should be, so creation must fail and leave that
  // file as it was.
  const fs::path blocker = scratch.WriteFile("blocker", "a file where the folder should be");
  EXPECT_FALSE(DesktopShortcut("launch", blocker.string()).CreateShortcut("/t"));
  EXPECT_EQ(ScratchFolder::ReadFile(blocker), "a file where the folder should be");

  const fs::path folder = scratch / "shortcuts";
  // Names with a separator and the dot names must all be rejected; "../escape" would otherwise
  // land in the scratch folder itself, which the check after the loop covers.
  for (const std::string name : {"../escape", "a/b", "..", ".", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DesktopShortcut(name, folder.string()).CreateShortcut("/t"));
  }
  EXPECT_FALSE(fs::exists(scratch / "escape.desktop"));
  EXPECT_FALSE(fs::exists(folder / "a"));
}

TEST(DesktopShortcutTest, CopyTakesTheLauncherElseTheInternetShortcut) {
  ScratchFolder scratch;
  const fs::path from = scratch / "from";
  const fs::path to = scratch / "to";
  fs::create_directories(to);

  DesktopShortcut launcher("app", from.string());
  ASSERT_TRUE(launcher.CreateShortcut("/opt/app"));
  scratch.WriteFile("from/app.url", "[InternetShortcut]\n");
  // With both files present, only the .desktop file is copied and the .url file stays behind.
  EXPECT_TRUE(launcher.CopyShortcut(to.string(), "copy"));
  EXPECT_EQ(ScratchFolder::ReadFile(to / "copy.desktop"),
            ScratchFolder::ReadFile(from / "app.desktop"));
  EXPECT_FALSE(fs::exists(to / "copy.url"));
  // The target exists now: a copy never overwrites.
  EXPECT_FALSE(launcher.CopyShortcut(to.string(), "copy"));

  scratch.WriteFile("from/site.url", "[InternetShortcut]\nURL=https://example.com/\n");
  // "site" has only a .url file, so that one is copied under the new name and keeps its extension.
  EXPECT_TRUE(DesktopShortcut("site", from.string()).CopyShortcut(to.string(), "site2"));
  EXPECT_EQ(ScratchFolder::ReadFile(to / "site2.url"),
            "[InternetShortcut]\nURL=https://example.com/\n");

  // Neither file exists for "none", and a new name that climbs out of the target folder is
  // refused.
  EXPECT_FALSE(DesktopShortcut("none", from.string()).CopyShortcut(to.string(), "x"));
  EXPECT_FALSE(launcher.CopyShortcut(to.string(), "../outside"));
}

TEST(DesktopShortcutTest, RemovePrefersTheLauncherThenTheInternetShortcut) {
  ScratchFolder scratch;
  scratch.WriteFile("s/app.desktop", "[Desktop Entry]\n");
  scratch.WriteFile("s/app.url", "[InternetShortcut]\n");
  // RemoveShortcut works on the folder it is given, not on the folder passed to the constructor.
  DesktopShortcut shortcut("unused", (scratch / "elsewhere").string());
  const std::string folder = (scratch / "s").string();

  // Each call removes one file, the launcher first, and the third call finds nothing left and
  // fails.
  EXPECT_TRUE(shortcut.RemoveShortcut(folder, "app"));
  EXPECT_FALSE(fs::exists(scratch / "s/app.desktop"));
  EXPECT_TRUE(fs::exists(scratch / "s/app.url"));
  EXPECT_TRUE(shortcut.RemoveShortcut(folder, "app"));
  EXPECT_FALSE(fs::exists(scratch / "s/app.url"));
  EXPECT_FALSE(shortcut.RemoveShortcut(folder, "app"));
  // The name would reach the same file, but a name with a separator is refused.
  EXPECT_FALSE(shortcut.RemoveShortcut(folder, "../s/app"));
}

}  // namespace
}  // namespace kiv::shortcut::posix
