// The debugger's command line: commands, and the expressions they take over cells and Z.
//
//   break LINE [if COND] [hits N]   stop before LINE (when COND holds; from its Nth hit on)
//   delete LINE | delete all        remove a breakpoint, or all of them
//   watch CELL [r|w|rw] [if COND]   stop after an instruction reads or writes CELL (w when not
//                                   said)
//   unwatch CELL | unwatch all
//   print EXPR                      show a value: print c[c[200]] + 1, print Z, print c[5] > 3
//   set CELL = EXPR | set Z = EXPR  change a cell or Z (the run's future starts again from here)
//   step [N] | back [N]             N steps forward or back (1 when not said)
//   continue | reverse              run forward, or back, to the next stop
//   until LINE                      run forward to LINE (ignoring other stops but the end)
//   goto #N                         go to step N, forward or back
//   last CELL                       back to the instruction that last wrote CELL
//   info [breaks|watches|history]   list what is set, and how much history is kept
//   help | quit
//
// Short forms: b, d, w, p, s, c, rc, u, g, l, i, h, q. CELL is a number (the cell's address) or
// c[EXPR]; EXPR is made of whole numbers, Z, c[EXPR], + - * / %, parentheses, the comparisons
// == != < <= > >= (= is ==), and, or, not (&&, ||, !). Arithmetic is done in 64 bits;
// a comparison gives 1 or 0.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane2::debug {

class Expression {
public:
  enum class Op : uint8_t {
    Number,
    Z,
    Cell,
    Negate,
    Not,
    Add,
    Subtract,
    Multiply,
    Divide,
    Remainder,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    And,
    Or,
  };
  struct Node {
    Op op = Op::Number;
    int64_t value = 0; // Number
    int32_t left = -1; // operands: indexes into nodes
    int32_t right = -1;
  };

  // How the machine's state is read: a cell (valid addresses only) and Z.
  struct State {
    std::function<int32_t(int32_t)> cell;
    std::function<int32_t()> z;
  };
  struct Value {
    bool ok = false;
    int64_t value = 0;
    std::string error; // when not ok: "c[70000] is not a cell", "division by 0"
  };

  bool empty() const { return nodes_.empty(); }
  const std::string& text() const { return text_; }
  Value evaluate(const State& state) const;
  // The address a CELL names (the value inside c[...], or the number itself).
  Value address(const State& state) const;
  bool isZ() const { return !nodes_.empty() && nodes_[root_].op == Op::Z; }

private:
  friend class ExpressionParser;
  Value evaluate(int32_t node, const State& state, int depth) const;
  std::vector<Node> nodes_;
  int32_t root_ = 0;
  std::string text_;
};

enum class CommandKind : uint8_t {
  Break,
  Delete,
  Watch,
  Unwatch,
  Print,
  Set,
  Step,
  Back,
  Continue,
  Reverse,
  Until,
  Goto,
  Last,
  Info,
  Help,
  Quit,
};

struct Command {
  CommandKind kind = CommandKind::Help;
  int32_t line = 0;     // break, delete, until (0 with all: delete all)
  bool all = false;     // delete all, unwatch all
  Expression condition; // break, watch: empty when none
  uint64_t hits = 0;    // break: 0 when not said
  Expression cell;      // watch, unwatch, set (isZ() for set Z)
  uint8_t watchFor = 2; // watch: 1 read, 2 write, 3 both
  Expression value;     // print, set
  uint64_t count = 1;   // step, back
  uint64_t step = 0;    // goto
  std::string topic;    // info
};

struct ParsedCommand {
  bool ok = false;
  Command command;
  std::string error; // "expected a line number after 'break' (column 7)"
};

ParsedCommand parseCommand(std::string_view text);

// Parses a whole expression (for tests and for conditions given elsewhere).
ParsedCommand parseExpression(std::string_view text, Expression& expression);

} // namespace korvane2::debug
