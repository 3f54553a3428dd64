// The debugger's layout on terminals of every size, and the commands' parser.
#include "debug/view.h"

#include <gtest/gtest.h>

#include "debug/commands.h"

namespace korvane2::debug {
namespace {

// Each case gives a terminal size, whether the program view is wanted, and the rectangle of each
// view; rows and columns count from 1.
TEST(DebuggerLayout, BesideBelowOrOneOfTheTwo) {
  struct Case {
    int32_t columns, rows;
    bool showProgram;
    Layout::Kind kind;
    int32_t programWidth, programHeight, panesRow, panesColumn, panesWidth, panesHeight;
  };
  // Beside puts the panes one column right of the program: at 120 columns they start at 82 and are
  // 39 wide, and at 20 rows the program is cut to 20. Below starts them at row 27, so 36 rows
  // leave 10. 119x35 sits just under the 120-column Beside case and the 36-row Below case, so one
  // view takes the whole terminal: the program when showProgram is set, else the panes.
  const Case cases[] = {
      {120, 30, false, Layout::Kind::Beside, 80, 25, 1, 82, 39, 30},
      {200, 20, false, Layout::Kind::Beside, 80, 20, 1, 82, 119, 20},
      {80, 36, false, Layout::Kind::Below, 80, 25, 27, 1, 80, 10},
      {100, 50, false, Layout::Kind::Below, 80, 25, 27, 1, 100, 24},
      {119, 35, false, Layout::Kind::Switch, 0, 0, 1, 1, 119, 35},
      {80, 24, true, Layout::Kind::Switch, 80, 24, 1, 1, 0, 0},
      {40, 10, true, Layout::Kind::Switch, 40, 10, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // The program's own screen is 80 by 25 here.
    const Layout layout = layoutFor(c.columns, c.rows, 80, 25, c.showProgram);
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    EXPECT_EQ(layout.kind, c.kind);
    EXPECT_EQ(layout.programWidth, c.programWidth);
    EXPECT_EQ(layout.programHeight, c.programHeight);
    EXPECT_EQ(layout.panesRow, c.panesRow);
    EXPECT_EQ(layout.panesColumn, c.panesColumn);
    EXPECT_EQ(layout.panesWidth, c.panesWidth);
    EXPECT_EQ(layout.panesHeight, c.panesHeight);
  }
}

TEST(DebuggerCommands, ParsedWithTheirPartsOrAMessageThatSaysWhere) {
  // Cell 200 holds 7, and every other cell n holds 2n; Z is -1.
  const Expression::State state{[](int32_t cell) { return cell == 200 ? 7 : cell * 2; },
                                [] { return -1; }};
  struct Case {
    const char* text;
    CommandKind kind;
    int64_t value; // of the condition, the value or the cell, whichever the command has
  };
  // Worked values: c[c[200]] + 1 is c[7] + 1 = 15; -(3 - 10) * 2 % 5 is 14 % 5 = 4; c[100] = 200 >
  // 5 and Z = -1 are true, giving 1. '  STEP 10 ' shows that case and surrounding spaces do not
  // matter.
  const Case good[] = {
      {"break 12 if c[100] > 5 hits 3", CommandKind::Break, 1},
      {"b 7", CommandKind::Break, 0},
      {"watch c[c[200]] rw if Z = -1", CommandKind::Watch, 1},
      {"w 100 r", CommandKind::Watch, 100},
      {"print c[c[200]] + 1", CommandKind::Print, 15},
      {"p -(3 - 10) * 2 % 5", CommandKind::Print, 4},
      {"print 1 < 2 and not (Z >= 0) or 0", CommandKind::Print, 1},
      {"set c[5] = 9", CommandKind::Set, 9},
      {"set Z -1", CommandKind::Set, -1},
      {"last c[12]", CommandKind::Last, 12},
      {"goto #120", CommandKind::Goto, 0},
      {"  STEP 10 ", CommandKind::Step, 0},
      {"info history", CommandKind::Info, 0},
  };
  for (const Case& c : good) {
    const ParsedCommand parsed = parseCommand(c.text);
    ASSERT_TRUE(parsed.ok) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.command.kind, c.kind) << c.text;
    const Command& command = parsed.command;
    // Only the first of condition, value and cell that is present gets checked, so 'set c[5] = 9'
    // is checked by its value; goto, step and info have none and are checked by kind alone.
    if (!command.condition.empty()) {
      EXPECT_EQ(command.condition.evaluate(state).value, c.value) << c.text;
    } else if (!command.value.empty()) {
      EXPECT_EQ(command.value.evaluate(state).value, c.value) << c.text;
    } else if (!command.cell.empty()) {
      EXPECT_EQ(command.cell.address(state).value, c.value) << c.text;
    }
  }
  EXPECT_EQ(parseCommand("break 12 if c[1] > 5 hits 3").command.hits, 3u);
  EXPECT_EQ(parseCommand("break 12 if c[1] > 5").command.condition.text(), "c[1] > 5");
  EXPECT_EQ(parseCommand("step 10").command.count, 10u);
  EXPECT_EQ(parseCommand("goto #120").command.step, 120u);
  // A watch that names no access watches writes.
  EXPECT_EQ(parseCommand("watch 5").command.watchFor, WATCH_WRITE);

  // Each message is matched as a prefix of the error, so some cases give only its start.
  const std::pair<const char*, const char*> bad[] = {
      {"", "no command (help lists them)"},
      {"frob", "unknown command 'frob' (help lists them)"},
      {"break", "expected a line number after 'break', not the end of the line (column 6)"},
      {"break 0", "there is no line 0"},
      {"break 5 if", "expected a condition after 'if', not the end of the line (column 11)"},
      {"break 5 if c[1] >", "expected a number, Z, c[...] or '(', not the end of the line"},
      {"break 5 hits 0", "a number of hits must be 1 or more"},
      {"break 5 when", "expected 'if' or 'hits', not 'when' (column 9)"},
      {"print c[1", "expected ']', not the end of the line (column 10)"},
      {"print 12abc", "'12abc' is not a whole number (column 7)"},
      {"print 99999999999999999999", "'99999999999999999999' is not a whole number"},
      {"watch Z", "expected a cell (an address, or c[...]) after 'watch', not 'z' (column 7)"},
      {"step 0", "a number of steps must be 1 or more"},
      {"info frob", "info knows breaks, watches and history, not 'frob'"},
      {"quit now", "expected the end of the command, not 'now' (column 6)"},
      {"print ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1",
       "the expression is nested too deeply"},
  };
  for (const auto& [text, message] : bad) {
    const ParsedCommand parsed = parseCommand(text);
    EXPECT_FALSE(parsed.ok) << text;
    EXPECT_EQ(parsed.error.rfind(message, 0), 0u) << text << ": " << parsed.error;
  }
  // Values that cannot be worked out say why.
  Expression expression;
  // These parse but cannot be evaluated: 70000 lies past the last cell, and Z + 1 is 0 with Z at
  // -1.
  ASSERT_TRUE(parseExpression("c[70000]", expression).ok);
  EXPECT_EQ(expression.evaluate(state).error, "c[70000] is not a cell (0 to 63999)");
  ASSERT_TRUE(parseExpression("5 / (Z + 1)", expression).ok);
  EXPECT_EQ(expression.evaluate(state).error, "division by 0");
  // 9223372036854775807 fits in 64 bits, so negating it and subtracting 1 reaches INT64_MIN
  // without overflow; the 20-digit literal among the bad cases does not fit.
  ASSERT_TRUE(parseExpression("-9223372036854775807 - 1", expression).ok);
  EXPECT_EQ(expression.evaluate(state).value, INT64_MIN);
}

} // namespace
} // namespace korvane2::debug
