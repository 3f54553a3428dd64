// libFuzzer target: the command line of the interactive debugger on arbitrary bytes.
//
// Checks: a command either parses or gives a message; the expressions it holds evaluate, on a
// machine state made up here, to a value or to a message (never a crash, never undefined
// behaviour: the sanitizers watch); an expression's text, parsed again, gives the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "debug/commands.h"

using namespace korvane2::debug;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const Expression::State STATE{[](int32_t cell) { return cell % 2 == 0 ? cell * 7 : -cell; },
                              [] { return -1; }};

void evaluate(const Expression& expression, bool cell) {
  if (expression.empty()) return;
  const Expression::Value value = cell ? expression.address(STATE) : expression.evaluate(STATE);
  check(value.ok || !value.error.empty());
  Expression again;
  if (!parseExpression(expression.text(), again).ok) {
    // A bare address as CELL is an expression of its own; c[...] too.
    check(false);
  }
  const Expression::Value twice = cell ? again.address(STATE) : again.evaluate(STATE);
  check(twice.ok == value.ok && (!value.ok || twice.value == value.value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedCommand parsed = parseCommand(text);
  if (!parsed.ok) {
    check(!parsed.error.empty());
    return 0;
  }
  const Command& command = parsed.command;
  evaluate(command.condition, false);
  evaluate(command.value, false);
  evaluate(command.cell, !command.cell.isZ());
  return 0;
}
