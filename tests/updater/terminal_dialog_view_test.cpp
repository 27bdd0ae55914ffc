// The terminal form of the dialog: the language menu, the progress line on a terminal and as
// plain lines, the launching text, errors on standard error, and how Run ends.
#include "kiv/updater/posix/terminal_dialog_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

namespace kiv::updater::posix {
namespace {

struct Streams {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;

  TerminalDialogView::Options Options(bool inputIsTerminal, bool outputIsTerminal) {
    TerminalDialogView::Options options;
    options.in = &in;
    options.out = &out;
    options.err = &err;
    options.inputIsTerminal = inputIsTerminal;
    options.outputIsTerminal = outputIsTerminal;
    options.plainLinePeriod = std::chrono::milliseconds(0);
    options.barWidth = 20;
    return options;
  }
};

// Offers languages when opened, then records the answer and closes the view.
class MenuEvents : public DialogViewEvents {
 public:
  MenuEvents(DialogView* view, std::vector<std::string> names)
      : view_(view), names_(std::move(names)) {}
  void OnViewOpened() override {
    ++opened;
    view_->ShowLanguageChoice(names_);
  }
  void OnLanguageChosen(int index) override {
    chosen = index;
    view_->Close();
  }
  void OnViewCancelled() override {
    cancelled = true;
    view_->Close();
  }
  int opened = 0;
  int chosen = -2;
  bool cancelled = false;

 private:
  DialogView* view_;
  std::vector<std::string> names_;
};

TEST(TerminalDialogViewTest, LanguageMenuOnATerminalAsksUntilTheAnswerIsValid) {
  Streams streams;
  streams.in.str("x\n9\n2\n");
  TerminalDialogView view(streams.Options(true, true));
  MenuEvents events(&view, {"Deutsch",
                            "Fran\xC3\xA7"
                            "ais",
                            "Italiano"});
  view.Run(&events);
  EXPECT_EQ(events.chosen, 1);
  EXPECT_EQ(streams.out.str(),
            "Please select the language for your download:\n"
            "  1. Deutsch\n"
            "  2. Fran\xC3\xA7"
            "ais\n"
            "  3. Italiano\n"
            "Language [1]: Please enter a number from 1 to 3.\n"
            "Language [1]: Please enter a number from 1 to 3.\n"
            "Language [1]: ");
}

TEST(TerminalDialogViewTest, LanguageMenuAnswers) {
  struct Case {
    const char* name;
    bool inputIsTerminal;
    std::string input;
    int chosen;
    bool cancelled;
  };
  const Case kCases[] = {
      {"empty line takes the first", true, "\n", 0, false},
      {"input that is not a terminal is not read", false, "3\n", 0, false},
      {"end of input on a terminal gives up", true, "", -2, true},
      {"last entry", true, "3\n", 2, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Streams streams;
    streams.in.str(c.input);
    TerminalDialogView view(streams.Options(c.inputIsTerminal, false));
    MenuEvents events(&view, {"Deutsch", "English", "Italiano"});
    view.Run(&events);
    EXPECT_EQ(events.chosen, c.chosen);
    EXPECT_EQ(events.cancelled, c.cancelled);
  }
}

// Drives the view the way the dialog does during a run, without a language choice.
void DriveRun(TerminalDialogView& view) {
  view.SetTitle("Corvan Update (North)");
  view.SetStatusText("Calculating time remaining");
  view.ShowProgress();
  view.SetProgress(25);
  view.SetStatusText("3 minutes remaining");
  view.SetProgress(25);  // nothing new: nothing drawn
  view.SetProgress(99);
  view.ShowLaunching("Launching Corvan Update (North)");
  view.SetProgress(100);  // the launch replaced the progress
  view.ShowErrorBox("Corvan Update (North) Error", "Something failed.");
  view.Close();
}

TEST(TerminalDialogViewTest, PlainLinesWhenTheOutputIsNotATerminal) {
  Streams streams;
  TerminalDialogView view(streams.Options(false, false));
  DriveRun(view);
  EXPECT_EQ(streams.out.str(),
            "Corvan Update (North)\n"
            "  0%  Calculating time remaining\n"
            " 25%  Calculating time remaining\n"
            " 25%  3 minutes remaining\n"
            " 99%  3 minutes remaining\n"
            "Launching Corvan Update (North)\n");
  EXPECT_EQ(streams.err.str(), "Corvan Update (North) Error: Something failed.\n");
}

TEST(TerminalDialogViewTest, PlainLinesComeAtMostOncePerPeriodExceptTheLast) {
  Streams streams;
  TerminalDialogView::Options options = streams.Options(false, false);
  options.plainLinePeriod = std::chrono::hours(1);
  TerminalDialogView view(options);
  view.ShowProgress();
  for (int position = 1; position <= 100; ++position) view.SetProgress(position);
  EXPECT_EQ(streams.out.str(), "  0%  \n100%  \n");
}

TEST(TerminalDialogViewTest, OneRewrittenLineOnATerminal) {
  Streams streams;
  TerminalDialogView view(streams.Options(false, true));
  DriveRun(view);
  EXPECT_EQ(streams.out.str(),
            "Corvan Update (North)\n"
            "\r[--------------------]   0%  Calculating time remaining\x1b[K"
            "\r[#####---------------]  25%  Calculating time remaining\x1b[K"
            "\r[#####---------------]  25%  3 minutes remaining\x1b[K"
            "\r[###################-]  99%  3 minutes remaining\x1b[K"
            "\nLaunching Corvan Update (North)\n");
}

// The rewritten line always stays narrower than the terminal, whatever its width: the bar
// shrinks, then goes, then the status text is cut (by characters, never inside one).
TEST(TerminalDialogViewTest, TheLineFitsTheTerminal) {
  struct Case {
    int columns;
    std::string line;  // the last line drawn, between "\r" and "\x1b[K"
  };
  const std::string status = "Temps restant estim\xC3\xA9 : 3 minutes";  // 32 characters
  const Case kCases[] = {
      {0, "[##########----------]  50%  " + status},  // unknown: 80 columns
      {120, "[##########----------]  50%  " + status},
      {58, "[########--------]  50%  " + status},  // 57 columns: a 16-column bar
      {52, "[#####-----]  50%  " + status},         // the shortest bar
      {51, " 50%  " + status},                      // no bar
      {30, " 50%  Temps restant estim\xC3\xA9 : "},  // 29 characters, the \xC3\xA9 whole
      {20, " 50%  Temps restant"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.columns);
    Streams streams;
    TerminalDialogView::Options options = streams.Options(false, true);
    options.columns = [&c] { return c.columns; };
    TerminalDialogView view(options);
    view.ShowProgress();
    view.SetStatusText(status);
    view.SetProgress(50);
    const std::string out = streams.out.str();
    const size_t start = out.rfind('\r') + 1;
    EXPECT_EQ(out.substr(start, out.rfind("\x1b[K") - start), c.line);
  }
}

TEST(TerminalDialogViewTest, RunEndsWhenClosedFromAnotherThreadOrAtOnceWhenClosedBefore) {
  Streams streams;
  TerminalDialogView view(streams.Options(false, false));
  MenuEvents events(&view, {});
  auto run = std::async(std::launch::async, [&] { view.Run(&events); });
  // The view offers nothing to choose here, so it waits for Close.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  std::thread([&] { view.Close(); }).join();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(events.opened, 1);

  TerminalDialogView closedFirst(streams.Options(false, false));
  MenuEvents neverOpened(&closedFirst, {});
  closedFirst.Close();
  closedFirst.Run(&neverOpened);
  EXPECT_EQ(neverOpened.opened, 0);
}

}  // namespace
}  // namespace kiv::updater::posix
