// Redirected output: every byte passes unchanged, screen operations write nothing, and output
// does not wait for the end of the run.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::BANNER;

TEST(RedirectedOutput, AppearsWhileTheProgramStillComputes) {
  e2e::TempDir dir;
  std::string path = dir.write("busy.krv", "SET 1 5\nWRITE 1\nLABEL 1\nINC 2\nBRA 1\n");
  e2e::RunOptions options;
  options.killWhenOutputHas = BANNER + " 5";
  options.timeoutSeconds = 20;
  auto result = e2e::runKorvane({path}, options);
  EXPECT_TRUE(result.killedOnOutput) << "output so far: " << result.output;
}

TEST(RedirectedOutput, PassesEveryByteUnchanged) {
  // WRITEASC of 0..255, with the screen instructions in between: no escape sequence, no
  // translation of control bytes, no wrap.
  e2e::TempDir dir;
  std::string path = dir.write("bytes.krv", "SCR 40 10\nCLS\nCLR 14 1\nSET 3 1\nLOC 3 3\n"
                                            "SET 1 0\nSET 2 256\nLABEL 1\nWRITEASC 1\n"
                                            "CLRM 3\nINC 1\nLBR 1 2 1\nHALT\n");
  auto result = e2e::runKorvane({path});
  std::string bytes;
  for (int code = 0; code < 256; ++code)
    bytes.push_back(static_cast<char>(code));
  EXPECT_EQ(result.output, BANNER + bytes);
}

TEST(RedirectedOutput, LargeOutputArrivesWhole) {
  e2e::TempDir dir;
  std::string path = dir.write("many.krv", "SET 2 200000\nLABEL 1\nINC 1\nWRITE 1\nWRITELN\n"
                                           "LBR 1 2 1\nDUMP\n");
  auto result = e2e::runKorvane({path});
  std::string expected = BANNER;
  for (int i = 1; i <= 200000; ++i)
    expected.append(" ").append(std::to_string(i)).append("\r\n");
  expected += "\r\nZ Register: 0\r\nInstruction Pointer: 7\r\n\r\nMemory\r\n------\r\n\r\n"
              "2: 200000\r\n1: 200000\r\n";
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.output.size(), expected.size());
  EXPECT_TRUE(result.output == expected);
}

} // namespace
