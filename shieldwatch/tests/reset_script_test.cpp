// How shieldwatch runs the reset script: exactly the file that was checked,
// as a program and not as shell text, with system()'s signal behaviour, and
// the loop going on when the script has gone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "watcher_fixture.hpp"
#include <testsupport/rows.hpp>

using namespace testsupport;

namespace shieldwatch_test {
namespace {

constexpr int kIn = 5, kOut = 6;

class ResetScript : public Watcher {
 protected:
  void start_with(const std::string &script, const process::Options &options = {}) {
    start({"-v", "-i", std::to_string(kIn), "-o", std::to_string(kOut), "-s", script}, options);
    ASSERT_TRUE(wait_ready(kIn)) << proc->out() << proc->err();
  }
  // One press and release; waits for the release message.
  void press_and_release() {
    ASSERT_TRUE(wait_no_children());
    const size_t releases = count(proc->out(), "released");
    board.set_input(kIn, 1);
    ASSERT_TRUE(wait_until([&] { return count(proc->out(), "pressed") > releases; }));
    board.set_input(kIn, 0);
    ASSERT_TRUE(wait_until([&] { return count(proc->out(), "released") > releases; }));
  }
  static size_t count(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      ++n;
    return n;
  }
};

// A shell would split this at the blank and run "touch pwned" after ';'.
TEST_F(ResetScript, PathWithBlankAndSemicolonIsOneFile) {
  const std::string name = "my reset;touch pwned";
  write_file(name, kRecordingScript);
  start_with(name);
  press_and_release();
  ASSERT_TRUE(wait_runs(1)) << proc->err();
  EXPECT_EQ(record(), std::vector<std::string>{name + " 0"});
  EXPECT_NE(proc->out().find("Sketch Reset button released: Calling " + name + "\n"),
            std::string::npos);
  ASSERT_TRUE(wait_no_children());
  EXPECT_NE(access(at("pwned").c_str(), F_OK), 0) << "the shell ran the text after ';'";
  terminate();
}

// A name without a slash is the file in the working directory, the one
// that was checked, never a program found on PATH.
TEST_F(ResetScript, RelativeNameIsNotLookedUpOnPath) {
  ASSERT_EQ(mkdir(at("bin").c_str(), 0755), 0);
  write_file("bin/reset", "#!/bin/sh\necho 'from PATH' >> record\n");
  write_file("reset", kRecordingScript);
  process::Options options;
  const char *path = getenv("PATH");
  // Relative: the board's directory is the working directory in the
  // watcher's namespace, and only that way can it be reached there.
  options.env = {std::string("PATH=bin:") + (path ? path : "/usr/bin:/bin")};
  start_with("reset", options);
  press_and_release();
  ASSERT_TRUE(wait_runs(1));
  ASSERT_TRUE(wait_no_children());
  EXPECT_EQ(record(), std::vector<std::string>{"reset 0"});
  terminate();
}

// Without "#!" the kernel refuses the file; /bin/sh reads it instead, with
// the path as $0, as execvp would do. A name that starts with '-' is still
// the script's, not an option of the shell.
struct PlainScript {
  const char *name;
  const char *file;
};
void PrintTo(const PlainScript &c, std::ostream *os) {
  *os << c.file;
}

class PlainScripts : public ResetScript, public testing::WithParamInterface<PlainScript> {};

TEST_P(PlainScripts, RunThroughTheShell) {
  const std::string file = GetParam().file;
  write_file(file, "printf '%s %s\\n' \"$0\" \"$#\" >> record\n");
  start_with(file);
  press_and_release();
  ASSERT_TRUE(wait_runs(1)) << proc->err();
  EXPECT_EQ(record(), std::vector<std::string>{file + " 0"});
  EXPECT_EQ(proc->err(), "");
  terminate();
}

INSTANTIATE_TEST_SUITE_P(Names, PlainScripts,
                         testing::Values(PlainScript{"Plain", "plain"},
                                         PlainScript{"LeadingDash", "-reset"},
                                         PlainScript{"LeadingDashes", "--version"}),
                         rows::Named());

// Gone by the time of the release: reported on stderr, and the watcher
// goes on; once the file is back, the next release runs it.
TEST_F(ResetScript, RemovedScriptIsReportedAndTheLoopGoesOn) {
  write_file("reset", kRecordingScript);
  start_with("reset");
  ASSERT_EQ(unlink(at("reset").c_str()), 0);
  press_and_release();
  EXPECT_TRUE(proc->wait_err("Cannot run reset: No such file or directory\n")) << proc->err();
  ASSERT_TRUE(wait_no_children());
  EXPECT_TRUE(record().empty());
  write_file("reset", kRecordingScript);
  press_and_release();
  ASSERT_TRUE(wait_runs(1));
  EXPECT_EQ(count(proc->out(), "Sketch Reset button pressed:\n"), 2u);
  terminate();
}

// While the script runs the watcher ignores SIGINT and SIGQUIT and blocks
// SIGCHLD, as system() does; the script gets the dispositions and mask the
// watcher was started with, and afterwards SIGINT ends the watcher again.
TEST_F(ResetScript, SignalsWhileTheScriptRunsBehaveAsUnderSystem) {
  write_file("reset",
             "#!/bin/sh\n"
             // Builtins only: a forked helper would see the shell's own
             // masking around its wait.
             "while read -r key value; do\n"
             "  case $key in SigIgn:|SigBlk:) echo \"$key $value\" >> sigs ;; esac\n"
             "done < /proc/$$/status\n"
             "echo started >> record\n"
             "while [ ! -e go ]; do sleep 0.02; done\n");
  const unsigned long long ign = status_mask(getpid(), "SigIgn");
  const unsigned long long blk = status_mask(getpid(), "SigBlk");
  const unsigned long long int_quit = (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1));
  const unsigned long long chld = 1ull << (SIGCHLD - 1);

  start_with("reset");
  press_and_release();
  ASSERT_TRUE(wait_runs(1));
  EXPECT_EQ(status_mask(proc->pid(), "SigIgn") & int_quit, int_quit);
  EXPECT_EQ(status_mask(proc->pid(), "SigBlk") & chld, chld);
  proc->kill(SIGINT);
  proc->kill(SIGQUIT);
  write_file("go", "");
  ASSERT_TRUE(wait_no_children());
  ASSERT_TRUE(proc->running()) << "SIGINT or SIGQUIT reached the watcher";

  // The script's own masks, as it recorded them.
  unsigned long long script_ign = ~0ull, script_blk = ~0ull;
  for (const std::string &line : read_lines(at("sigs"))) {
    const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    (line.rfind("SigIgn:", 0) == 0 ? script_ign : script_blk) = mask;
  }
  EXPECT_EQ(script_ign & int_quit, ign & int_quit);
  EXPECT_EQ(script_blk & chld, blk & chld);

  EXPECT_TRUE(wait_until([&] {
    return (status_mask(proc->pid(), "SigIgn") & int_quit) == (ign & int_quit) &&
           (status_mask(proc->pid(), "SigBlk") & chld) == (blk & chld);
  })) << "the watcher kept its signal settings after the script";
  if ((ign & (1ull << (SIGINT - 1))) == 0) {
    proc->kill(SIGINT);
    ASSERT_TRUE(proc->wait_exit());
    EXPECT_EQ(proc->term_signal(), SIGINT);
  } else {
    terminate();
  }
}

}  // namespace
}  // namespace shieldwatch_test
