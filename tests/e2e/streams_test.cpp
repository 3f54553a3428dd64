// Broken standard streams: output closed, a reader that goes away, input closed. The run ends
// promptly, with exit status 0 or by SIGPIPE, and never hangs.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "harness.h"

namespace {

using e2e::BANNER;

// Writes 1 to 200 000, one per line, then ends.
const std::string FINITE_WRITER = "SET 2 200000\nLABEL 1\nINC 1\nWRITE 1\nWRITELN\nLBR 1 2 1\n"
                                  "HALT\n";
// Writes numbers for ever.
const std::string ENDLESS_WRITER = "LABEL 1\nINC 1\nWRITE 1\nWRITELN\nBRA 1\n";
// Every kind of wait for the keyboard, with output between them.
const std::string KEYBOARD = "SET 1 7\nWRITE 1\nPAUSE\nREAD 1\nWRITE 1\nREADC 2\nWRITE 2\n"
                             "IKEY 3 4 5\nWRITE 3\nGKEY 3 4 5\nWRITE 3\nSET 6 9\nWRITE 6\n";

// The run ended by itself with status 0, or by SIGPIPE, within the time-out.
void expectPromptEnd(const e2e::RunResult& result) {
  EXPECT_FALSE(result.timedOut);
  if (result.exited) {
    EXPECT_EQ(result.status, 0);
  } else {
    EXPECT_EQ(result.signal, SIGPIPE);
  }
  EXPECT_LT(result.seconds, 10.0);
}

e2e::RunOptions withTimeout() {
  e2e::RunOptions options;
  options.timeoutSeconds = 20;
  return options;
}

TEST(BrokenStreams, OutputClosed) {
  e2e::TempDir dir;
  auto options = withTimeout();
  options.noOutput = true;
  options.input = std::string(1, 'x');
  for (const std::string& program : {FINITE_WRITER, KEYBOARD, std::string("NOPE\n")}) {
    SCOPED_TRACE(program);
    auto result = e2e::runKorvane({dir.write("prog.krv", program)}, options);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_LT(result.seconds, 10.0);
    EXPECT_EQ(result.errors, "");
  }
}

TEST(BrokenStreams, ReaderGoneEndsTheRunBySigpipe) {
  // As `korvane2 prog | head -c 100`: the next write after the reader has gone raises SIGPIPE.
  e2e::TempDir dir;
  auto options = withTimeout();
  options.closeOutputAfter = 100;
  for (const std::string& program : {ENDLESS_WRITER, FINITE_WRITER}) {
    SCOPED_TRACE(program);
    auto result = e2e::runKorvane({dir.write("prog.krv", program)}, options);
    expectPromptEnd(result);
    EXPECT_EQ(result.signal, SIGPIPE);
    EXPECT_EQ(result.output.substr(0, BANNER.size() + 6), BANNER + " 1\r\n 2");
  }
}

TEST(BrokenStreams, ReaderGoneDuringTheFatalStop) {
  // The reader goes after the banner; the message and the prompt find nobody.
  e2e::TempDir dir;
  auto options = withTimeout();
  options.closeOutputAfter = static_cast<long>(BANNER.size());
  options.input = std::string(1, 'x');
  const std::string line(1 << 20, 'S'); // a message longer than the output buffer
  auto result = e2e::runKorvane({dir.write("prog.krv", line + "\n")}, options);
  expectPromptEnd(result);
  EXPECT_EQ(result.output, BANNER);
}

TEST(BrokenStreams, ReaderGoneWithSigpipeIgnoredAFiniteRunEnds) {
  // With SIGPIPE ignored the writes fail with EPIPE; the output is dropped and the run ends as
  // the program does.
  e2e::TempDir dir;
  auto options = withTimeout();
  options.closeOutputAfter = 100;
  options.ignoreSigpipe = true;
  auto result = e2e::runKorvane({dir.write("prog.krv", FINITE_WRITER)}, options);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_LT(result.seconds, 10.0);
}

// With SIGPIPE ignored, an endless program whose reader has gone must not run on for ever with
// its output dropped: output that can no longer be written ends the run, with status 0.
TEST(BrokenStreams, ReaderGoneWithSigpipeIgnoredAnEndlessRunEnds) {
  e2e::TempDir dir;
  auto options = withTimeout();
  options.timeoutSeconds = 5;
  options.closeOutputAfter = 100;
  options.ignoreSigpipe = true;
  auto result = e2e::runKorvane({dir.write("prog.krv", ENDLESS_WRITER)}, options);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
}

TEST(BrokenStreams, InputClosed) {
  // PAUSE returns, READ and READC get the empty field, IKEY finds no key, GKEY ends the run.
  e2e::TempDir dir;
  auto options = withTimeout();
  options.noInput = true;
  auto result = e2e::runKorvane({dir.write("prog.krv", KEYBOARD)}, options);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, BANNER + " 7\r\n 0\r\n 0 0");
  EXPECT_LT(result.seconds, 10.0);
}

TEST(BrokenStreams, InputAndOutputClosed) {
  e2e::TempDir dir;
  auto options = withTimeout();
  options.noInput = true;
  options.noOutput = true;
  for (const std::string& program : {KEYBOARD, FINITE_WRITER, std::string("NOPE\n")}) {
    SCOPED_TRACE(program);
    auto result = e2e::runKorvane({dir.write("prog.krv", program)}, options);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_LT(result.seconds, 10.0);
  }
}

// Standard input and output inherited in non-blocking mode, both ends slow: a read or a write
// that finds nothing to do for the moment waits; it is neither the end of the input nor a
// reader that has gone. Every byte arrives, as with ordinary streams.
TEST(SlowStreams, NonBlockingPipesLoseNothing) {
  e2e::TempDir dir;
  // Echoes numbers until 0, then writes about 170 KB.
  const std::string program = dir.write("prog.krv", R"(LABEL 1
READ 1
WRITE 1
WRITELN
SET 2 0
CMP 1 2
BRZ 2
BRA 1
LABEL 2
SET 3 30000
LABEL 3
INC 4
WRITE 4
WRITELN
LBR 4 3 3
HALT
)");
  std::string input;
  for (int i = 1; i <= 100; ++i)
    input += std::to_string(i) + (i % 2 ? "\n" : "\r\n");
  input += "0\n";
  auto ordinary = withTimeout();
  ordinary.input = input;
  const e2e::RunResult expected = e2e::runKorvane({program}, ordinary);
  ASSERT_TRUE(expected.exited);
  ASSERT_GT(expected.output.size(), 150000u);

  auto options = withTimeout();
  options.input = input;
  options.slowNonBlockingPipes = true;
  const e2e::RunResult result = e2e::runKorvane({program}, options);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.size(), expected.output.size());
  EXPECT_TRUE(result.output == expected.output);
  EXPECT_EQ(result.errors, "");
}

} // namespace
