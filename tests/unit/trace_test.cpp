// The trace's effects for every instruction, taken and not taken, with their errors; its JSON
// form and its filters; and the debug console's inputs as the trace sees them.
#include "debug/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "debug/debugconsole.h"
#include "fake_console.h"
#include "loader/loader.h"
#include "machine/machine.h"
#include "machine/stepper.h"
#include "program/fatal.h"
#include "support/programfile.h"
#include "support/random.h"

namespace korvane2::debug {
namespace {

// One traced run's inputs and output choices; left at their defaults, they give a text trace with
// no filter and nothing typed.
struct Script {
  std::vector<int32_t> keys;          // typed ahead
  std::vector<std::string> fields;    // for READ and READC
  std::optional<KeyScript> keyScript; // instead of the keys
  TraceFilter filter;
  Format format = Format::Text;
};

// A script whose only input is keys queued before the run, for instructions that read a key.
Script typed(std::vector<int32_t> keys) {
  Script script;
  script.keys = std::move(keys);
  return script;
}

// A script whose only input is fields queued for READ and READC.
Script answered(std::vector<std::string> fields) {
  Script script;
  script.fields = std::move(fields);
  return script;
}

// The trace of a program run in process on a fake console, and what ended it.
struct Traced {
  // The report's lines, read back from its file after the run.
  std::vector<std::string> lines = {};
  // The message of the fatal stop that ended the run, left empty if none did.
  std::string error = {};
  // Set when the run ended quietly, to whether the debug console's input ran out.
  bool ranOut = false;
};

// Loads and links the source, runs it under a stepper with the trace listening, and returns the
// trace file's lines with how the run ended. Inputs are queued on the fake console before the
// debug console wraps it, so every read can find them from the first step.
Traced traceOf(const std::string& source, const Script& script = {}) {
  ProgramImage image;
  ProgramFile file;
  file.openBytes(source);
  loadLines(image, file);
  resolveBranches(image);
  test::FakeConsole inner;
  for (int32_t key : script.keys)
    inner.typeKey(key);
  for (const std::string& field : script.fields)
    inner.typeField(field);
  // The debug console sits between the machine and the fake one, so the trace can see each key and
  // field the program reads.
  DebugConsole console(inner);
  if (script.keyScript) console.setKeyScript(*script.keyScript);
  RandomGenerator random;
  Machine machine(image, console, random);
  Stepper stepper(machine);
  stepper.setStepLimit(10000); // a test program that never ends stops here
  // A key script holds each key back until its step, so the debug console needs the stepper's
  // count.
  console.setStepper(&stepper);
  // The process id keeps test processes running side by side from sharing one file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("korvane2-trace-" + std::to_string(::getpid())))
          .string();
  Traced traced;
  {
    // The output and the writer live only in this scope, so both are destroyed before the file is
    // read back and removed.
    ReportOutput out(path);
    TraceWriter trace(image, out, script.format, script.filter);
    // Inputs reach the trace through this listener; that is where the 'key ...' and 'field ...'
    // effects come from.
    console.setListener(&trace);
    try {
      stepper.run(trace);
    } catch (const FatalStop& stop) {
      trace.failed(stop.message);
      traced.error = stop.message;
    } catch (const QuietEnd&) {
      trace.abandoned();
      traced.ranOut = console.inputRanOut();
    }
  }
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    traced.lines.push_back(line);
  std::filesystem::remove(path);
  return traced;
}

// The effects on a line of the trace (after the padding).
std::string effects(const std::string& line) {
  // The effects start after the first run of two spaces past the colon: '#2 2: SET 2 5
  // c[2] 0 -> 5' gives 'c[2] 0 -> 5', while '#6 7: LABEL 10' has no such run and gives ''.
  const size_t at = line.find("  ", line.find(':'));
  return at == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', at));
}

// An empty trace reads '(no trace)', so it cannot pass for a step with no effects.
std::string lastEffects(const Traced& traced) {
  return traced.lines.empty() ? "(no trace)" : effects(traced.lines.back());
}

// Reads show as c[n]=v and writes as c[n] old -> new, in the order the instruction does them; IKEY
// 9 9 9 shows three writes to one cell, and GKEY's 255 + 256 * 72 splits into 255 and 72, named
// Up.
TEST(Trace, ShowsTheEffectsOfEveryInstruction) {
  struct Case {
    std::string source; // the last instruction is the one traced
    std::string effects;
    Script script = {};
  };
  const std::vector<Case> cases = {
      {"SET 5 -12", "c[5] 0 -> -12"},
      {"SETC 6 x", "c[6] 0 -> 120"},
      {"SET 1 7\nMOVE 1 2", "c[1]=7, c[2] 0 -> 7"},
      {"SET 1 9\nSET 2 300\nSTORE 1 2", "pointer c[2]=300, c[1]=9, c[300] 0 -> 9"},
      {"SET 1 9\nSET 2 -1\nSTORE 1 2",
       "pointer c[2]=-1, error: Invalid memory address in line 3: STORE 1 2."},
      {"SET 2 300\nSET 300 4\nLOAD 3 2", "pointer c[2]=300, c[300]=4, c[3] 0 -> 4"},
      {"SET 2 64000\nLOAD 3 2",
       "pointer c[2]=64000, error: Invalid memory address in line 2: LOAD 3 2."},
      {"SET 1 7\nSET 2 5\nADD 1 2 3", "c[1]=7, c[2]=5, c[3] 0 -> 12"},
      {"SET 1 7\nSET 2 5\nSUB 1 2 1", "c[1]=7, c[2]=5, c[1] 7 -> 2"},
      {"SET 1 7\nSET 2 5\nMUL 1 2 3", "c[1]=7, c[2]=5, c[3] 0 -> 35"},
      {"SET 1 -7\nSET 2 2\nDIV 1 2 3", "c[1]=-7, c[2]=2, c[3] 0 -> -3"},
      {"SET 1 7\nDIV 1 2 3", "c[1]=7, c[2]=0, error: Divide by 0 in line 2: DIV 1 2 3."},
      {"SET 1 -7\nSET 2 2\nMOD 1 2 3", "c[1]=-7, c[2]=2, c[3] 0 -> -1"},
      {"SET 1 7\nMOD 1 2 3", "c[1]=7, c[2]=0, error: Divide by 0 in line 2: MOD 1 2 3."},
      {"SET 1 2147483647\nINC 1", "c[1]=2147483647, c[1] 2147483647 -> -2147483648"},
      {"DEC 1", "c[1]=0, c[1] 0 -> -1"},
      {"MMAX 4", "c[4] 0 -> 63999"},
      {"RAND 4 0", "c[4] 0 -> 0"},
      {"LABEL 3", ""},
      {"SET 1 7\nSET 2 5\nCMP 1 2", "c[1]=7, c[2]=5, Z 0 -> 1"},
      {"CMP 1 1", "c[1]=0, c[1]=0, Z 0 -> 0"},
      {"BRA 9\nLABEL 9", ""}, // the LABEL after the jump; the jump itself below
      {"BRN 9\nLABEL 9\nHALT", ""},
      {"SET 1 7\nSET 2 5\nBRZ 9\nLABEL 9\nHALT", ""},
      {"PAUSE", "key press", typed({'k'})},
      {"DUMP", ""},
      {"SCR 40 20", ""},
      {"SET 1 5\nSET 2 10\nLOC 1 2", "c[1]=5, c[2]=10"},
      {"SET 2 10\nLOC 1 2", "c[1]=0, c[2]=10, error: Invalid row in line 2: LOC 1 2."},
      {"SET 1 5\nLOC 1 2", "c[1]=5, c[2]=0, error: Invalid column in line 2: LOC 1 2."},
      {"CLS", ""},
      {"CLR 14 1", ""},
      {"SET 1 14\nCLRM 1", "c[1]=14"},
      {"SET 1 14\nSET 2 1\nCLRM 1 2", "c[1]=14, c[2]=1"},
      {"SET 1 16\nCLRM 1", "c[1]=16, error: Invalid color number in line 2: CLRM 1."},
      {"SET 1 7\nWRITE 1", "c[1]=7"},
      {"WRITELN", ""},
      {"SET 1 321\nWRITEASC 1", "c[1]=321"},
      {"IKEY 1 2 3", "key \"a\", c[1] 0 -> 1, c[2] 0 -> 97, c[3] 0 -> 0", typed({'a'})},
      {"SET 9 5\nIKEY 9 9 9", "no key, c[9] 5 -> 0, c[9] 0 -> 0, c[9] 0 -> 0"},
      {"GKEY 1 2 3", "key Up, c[1] 0 -> 2, c[2] 0 -> 255, c[3] 0 -> 72", typed({255 + 256 * 72})},
      {"GKEY 1 2 3", "key Alt+x, c[1] 0 -> 2, c[2] 0 -> 255, c[3] 0 -> 45",
       typed({255 + 256 * 45})},
      {"READ 1", "field \"42\", c[1] 0 -> 42", answered({"42"})},
      {"READC 1", "field \"xyz\", c[1] 0 -> 120", answered({"xyz"})},
      {"READ 1", "field \"\\xE9\\\"\", c[1] 0 -> 0", answered({"\xE9\""})},
      {"HALT", ""},
  };
  // A newline is appended so the last instruction ends its line like the rest.
  for (const Case& c : cases) {
    const Traced traced = traceOf(c.source + "\n", c.script);
    EXPECT_EQ(lastEffects(traced), c.effects) << c.source;
  }
}

TEST(Trace, ShowsWhereBranchesGo) {
  // Taken and not taken, with the line each goes to.
  const Traced traced = traceOf("SET 1 7\n"    // 1
                                "SET 2 5\n"    // 2
                                "CMP 2 1\n"    // 3: Z -1
                                "BRZ 10\n"     // 4: not taken
                                "BRN 10\n"     // 5: taken
                                "WRITE 1\n"    // 6
                                "LABEL 10\n"   // 7
                                "LBR 1 2 10\n" // 8: 7 < 5 no
                                "LBR 2 1 20\n" // 9: 5 < 7 yes
                                "LABEL 20\n"   // 10
                                "SET 3 30\n"   // 11
                                "BRR 3\n"      // 12: to line 13
                                "LABEL 30\n"   // 13
  );
  const std::vector<std::string> expected = {
      "#1 1: SET 1 7                c[1] 0 -> 7",
      "#2 2: SET 2 5                c[2] 0 -> 5",
      "#3 3: CMP 2 1                c[2]=5, c[1]=7, Z 0 -> -1",
      "#4 4: BRZ 10                 Z=-1, no jump",
      "#5 5: BRN 10                 Z=-1, -> line 7",
      "#6 7: LABEL 10",
      "#7 8: LBR 1 2 10             c[1]=7, c[2]=5, no jump",
      "#8 9: LBR 2 1 20             c[2]=5, c[1]=7, -> line 10",
      "#9 10: LABEL 20",
      "#10 11: SET 3 30             c[3] 0 -> 30",
      "#11 12: BRR 3                c[3]=30, -> line 13",
      "#12 13: LABEL 30",
  };
  EXPECT_EQ(traced.lines, expected);

  // c[3] is 8 and there is no LABEL 8, so BRR stops and its error becomes its effects.
  const Traced unknown = traceOf("SET 3 8\nBRR 3\n");
  EXPECT_EQ(lastEffects(unknown), "c[3]=8, error: Invalid label id in line 2: BRR 3.");
}

// GKEY's 255 + 256 * 72 shows as code 18687; its writes put 2 in c[1], which DIV reads before
// dividing by c[5], still 0. 'jump' is the line gone to, as '-> line' is in text, and keys with
// nothing to report, as for LABEL, are left out.
TEST(Trace, JsonHasTheSameFactsOneObjectALine) {
  Script script;
  script.format = Format::Json;
  script.keys = {255 + 256 * 72};
  script.fields = {"7"};
  const Traced traced = traceOf("GKEY 1 2 3\nREAD 4\nCMP 4 2\nBRN 9\nLABEL 9\nDIV 1 5 6\n", script);
  const std::vector<std::string> expected = {
      R"({"step":1,"line":1,"text":"GKEY 1 2 3","writes":[{"cell":1,"old":0,"new":2},{"cell":2,"old":0,"new":255},{"cell":3,"old":0,"new":72}],"input":{"kind":"key","code":18687,"name":"Up"}})",
      R"({"step":2,"line":2,"text":"READ 4","writes":[{"cell":4,"old":0,"new":7}],"input":{"kind":"field","field":"7"}})",
      R"({"step":3,"line":3,"text":"CMP 4 2","reads":[{"cell":4,"value":7},{"cell":2,"value":255}],"z":{"old":0,"new":-1}})",
      R"({"step":4,"line":4,"text":"BRN 9","zRead":-1,"jump":5})",
      R"({"step":5,"line":5,"text":"LABEL 9"})",
      R"({"step":6,"line":6,"text":"DIV 1 5 6","reads":[{"cell":1,"value":2},{"cell":5,"value":0}],"error":"Divide by 0 in line 6: DIV 1 5 6."})",
  };
  EXPECT_EQ(traced.lines, expected);
}

TEST(Trace, FiltersLeaveStepsOutButCountThem) {
  const std::string source = "SET 1 1\n"  // 1
                             "SET 2 3\n"  // 2
                             "LABEL 5\n"  // 3
                             "INC 1\n"    // 4
                             "CMP 1 2\n"  // 5
                             "BRN 5\n"    // 6
                             "SET 1 3\n"; // 7
  Script lines;
  // Line ranges include both ends; the steps left out still count, so the kept ones are numbered
  // 4, 5, 8, 9 and 11.
  lines.filter.lines = {{4, 5}, {7, 7}};
  EXPECT_EQ(traceOf(source, lines).lines,
            (std::vector<std::string>{"#4 4: INC 1                  c[1]=1, c[1] 1 -> 2",
                                      "#5 5: CMP 1 2                c[1]=2, c[2]=3, Z 0 -> -1",
                                      "#8 4: INC 1                  c[1]=2, c[1] 2 -> 3",
                                      "#9 5: CMP 1 2                c[1]=3, c[2]=3, Z -1 -> 0",
                                      "#11 7: SET 1 3               c[1] 3 -> 3"}));
  Script changes;
  // Only steps that change a cell or Z are kept: steps 1, 2, 4, 5, 8 and 9.
  changes.filter.changesOnly = true;
  const Traced changed = traceOf(source, changes);
  ASSERT_EQ(changed.lines.size(), 6u) << "SET 1 3 changes nothing";
  EXPECT_EQ(changed.lines[5].substr(0, 10), "#9 5: CMP ");
  Script watchReads;
  // Watching a cell keeps the steps that read it as well as those that write it.
  watchReads.filter.cells = {2};
  EXPECT_EQ(traceOf(source, watchReads).lines.size(), 3u) << "SET 2 3 and the two CMPs";
}

// ---- the debug console's inputs ----

TEST(DebugConsoleInput, KeyScriptsComeOneAtATimeAndNotBeforeTheirStep) {
  // IKEY runs at steps 3, 6, 9, ...: it finds "a" at once, then nothing until step 10; the
  // loop goes on while the code is below 98 ("b").
  Script script;
  // Each pair is a key and the first step at which it may be read: 'a' at once, 'b' from step 10.
  script.keyScript = KeyScript{{'a', 0}, {'b', 10}};
  const Traced polling = traceOf("SET 5 98\nLABEL 1\nIKEY 1 2 3\nLBR 2 5 1\n", script);
  std::vector<std::string> found;
  for (const std::string& line : polling.lines) {
    if (line.find("IKEY") == std::string::npos) continue;
    // Each IKEY line becomes its step number with the key it found, or none.
    found.push_back(line.substr(0, line.find(' ')) +
                    (line.find("no key") != std::string::npos      ? " none"
                     : line.find("key \"a\"") != std::string::npos ? " a"
                                                                   : " b"));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"#3 a", "#6 none", "#9 none", "#12 b"}));
  // The loop ends once 'b' is read, before the script runs dry.
  EXPECT_FALSE(polling.ranOut);
}

TEST(DebugConsoleInput, WaitsTakeTheNextKeyAtOnceAndRunOutAtTheScriptsEnd) {
  Script script;
  script.keyScript = KeyScript{{'a', 1000}};
  // GKEY waits: the key with step 1000 comes at step 1; PAUSE at the end returns at once; the
  // second GKEY finds nothing: the input ran out.
  const Traced traced = traceOf("GKEY 1 2 3\nPAUSE\nGKEY 1 2 3\n", script);
  // The second GKEY ends the run, so only three steps are traced.
  ASSERT_EQ(traced.lines.size(), 3u);
  EXPECT_EQ(effects(traced.lines[0]), "key \"a\", c[1] 0 -> 1, c[2] 0 -> 97, c[3] 0 -> 0");
  EXPECT_EQ(effects(traced.lines[1]), "key press");
  EXPECT_EQ(effects(traced.lines[2]), "input ran out");
  EXPECT_TRUE(traced.ranOut);
}

TEST(DebugConsoleInput, FieldsFromAKeyScriptAreLinesTypedUpToEnter) {
  Script script;
  // Enter ends each typed line, and the keys before it edit the line the READ gets. After the
  // second Enter nothing is left, so the third READ ends the run.
  script.keyScript = parseKeyScript("\"12x\" Backspace Left \"3, 4\" Enter \"'A\" Enter", "k");
  const Traced traced = traceOf("READ 1\nREAD 2\nREAD 3\n", script);
  ASSERT_EQ(traced.lines.size(), 3u);
  EXPECT_EQ(effects(traced.lines[0]), "field \"123\", c[1] 0 -> 123");
  EXPECT_EQ(effects(traced.lines[1]), "field \"'A\", c[2] 0 -> 65");
  EXPECT_EQ(effects(traced.lines[2]), "input ran out");
}

// A CR is held until the next write shows whether an LF follows it, and finish writes one still
// held. With '\r', '\r', '\n' the second CR shows the first stands alone, so it goes out as it is,
// and the second with the LF becomes one LF.
TEST(DebugConsoleOutput, LineFeedsTurnCrLfIntoLfAcrossWrites) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"a\r\nb"}, "a\nb"},           {{"a\r", "\nb"}, "a\nb"}, {{"a\r", "b"}, "a\rb"},
      {{"\r", "\r", "\n"}, "\r\n"},   {{"a\r"}, "a\r"}, // held until the end, then written
      {{"\n\r\n\r\r\n"}, "\n\n\r\n"},
  };
  for (const auto& [writes, output] : cases) {
    test::FakeConsole inner;
    DebugConsole console(inner);
    console.setLineFeeds(true);
    for (const std::string& text : writes)
      console.writeText(text);
    console.finish();
    EXPECT_EQ(inner.output(), output);
  }
}

// Fields are split at commas and line ends, with quotes keeping a comma inside one; with echo on,
// each prompt is followed on the inner console by its field and CR LF. The fourth read finds no
// field, throws the quiet end and marks the input as run out.
TEST(DebugConsoleInput, EchoShowsTheFieldAfterItsPrompt) {
  test::FakeConsole inner;
  DebugConsole console(inner);
  console.setFieldInput("12, 13\n\"a,b\" x\n");
  console.setEchoFields(true);
  EXPECT_EQ(console.readField("# "), "12");
  EXPECT_EQ(console.readField("$ "), "13");
  EXPECT_EQ(console.readField("# "), "a,b");
  EXPECT_EQ(inner.output(), "# 12\r\n$ 13\r\n# a,b\r\n");
  EXPECT_THROW(console.readField("# "), QuietEnd);
  EXPECT_TRUE(console.inputRanOut());
}

} // namespace
} // namespace korvane2::debug
