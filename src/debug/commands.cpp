/*
 * Turns debugger command lines and expressions into Command and Expression values. A Lexer cuts a
 * line into lexemes, each with its column. CommandParser matches the first word against a table of
 * names and short names, then reads that command's arguments. It hands any expression or cell to
 * ExpressionParser, which shares its lexer and stores nodes in the Expression as a flat array
 * linked by index, together with the expression's source text. Parse errors are thrown as Failure
 * and turned into an error message by parseCommand and parseExpression. Evaluation walks the nodes
 * and returns errors as values.
 */
#include "debug/commands.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "program/program.h"

namespace korvane2::debug {

namespace {

// Deeper nesting than this is refused (the parser and the evaluation recurse).
constexpr int MAX_DEPTH = 64;

// These are bits: watchFor 3 means both read and write.
constexpr uint8_t WATCH_FOR_READ = 1;
constexpr uint8_t WATCH_FOR_WRITE = 2;

// Bad is a run of digits and letters that is not a whole number, or a byte that is no known
// symbol.
enum class Token : uint8_t { End, Word, Number, Symbol, Bad };

struct Lexeme {
  Token token = Token::End;
  std::string text;
  // Set only for Number lexemes.
  uint64_t number = 0;
  size_t column = 0; // from 1
};

class Lexer {
public:
  // The first lexeme is read at once, so peek works before any take.
  explicit Lexer(std::string_view text) : text_(text) { advance(); }

  const Lexeme& peek() const { return current_; }
  Lexeme take() {
    Lexeme taken = current_;
    advance();
    return taken;
  }

private:
  // Lexemes are separated by spaces and tabs only. At the end of the text, column is the text's
  // length plus one, so errors about a missing part still name a column.
  void advance() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t'))
      ++at_;
    current_ = {};
    current_.column = at_ + 1;
    if (at_ >= text_.size()) return;
    const auto c = static_cast<unsigned char>(text_[at_]);
    const size_t start = at_;
    if (std::isalpha(c) || c == '_') {
      while (at_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
        ++at_;
      }
      current_.token = Token::Word;
      current_.text = std::string(text_.substr(start, at_ - start));
      // Words are lowercased, so PRINT matches print and Z matches z.
      for (char& letter : current_.text) {
        letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
      }
      return;
    }
    if (std::isdigit(c)) {
      // Every letter and digit after the first digit is taken, so "12ab" and "0x10" become one Bad
      // lexeme. from_chars reads decimal only, and a value beyond uint64 range is Bad too.
      while (at_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[at_])))
        ++at_;
      current_.text = std::string(text_.substr(start, at_ - start));
      const auto [end, error] = std::from_chars(
          current_.text.data(), current_.text.data() + current_.text.size(), current_.number);
      const bool whole = error == std::errc() && end == current_.text.data() + current_.text.size();
      current_.token = whole ? Token::Number : Token::Bad;
      return;
    }
    // The pairs are tried first, so "<=" is one symbol and not "<" followed by "=".
    static constexpr std::string_view TWO[] = {"==", "!=", "<=", ">=", "&&", "||"};
    for (const std::string_view pair : TWO) {
      if (text_.substr(at_, 2) == pair) {
        at_ += 2;
        current_.token = Token::Symbol;
        current_.text = std::string(pair);
        return;
      }
    }
    static constexpr std::string_view ONE = "[]()+-*/%<>=!#";
    ++at_;
    current_.text = std::string(1, static_cast<char>(c));
    current_.token =
        ONE.find(static_cast<char>(c)) != std::string_view::npos ? Token::Symbol : Token::Bad;
  }

  std::string_view text_;
  size_t at_ = 0;
  Lexeme current_;
};

// Bytes outside printable ASCII are shown as '?'.
std::string describe(const Lexeme& lexeme) {
  if (lexeme.token == Token::End) return "the end of the line";
  std::string shown;
  for (const char c : lexeme.text) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte >= 32 && byte < 127 ? std::string(1, c) : "?";
  }
  return "'" + shown + "'";
}

// Thrown only inside this file's parsers and caught by parseCommand and parseExpression.
struct Failure {
  std::string message;
};

} // namespace

// Recursive descent, one level a precedence: or, and, not, comparison, sum, product, unary,
// primary.
class ExpressionParser {
public:
  ExpressionParser(Lexer& lexer, Expression& expression) : lexer_(lexer), expression_(expression) {}

  // primaryOnly: a cell, c[...], and nothing after it (what follows is the command's).
  void parseWhole(size_t startColumn, std::string_view source, bool primaryOnly = false) {
    expression_.nodes_.clear();
    expression_.root_ = primaryOnly ? parsePrimary(0) : parseOr(0);
    const size_t end = lexer_.peek().column - 1;
    std::string_view text = source.substr(startColumn - 1, end - (startColumn - 1));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
      text.remove_suffix(1);
    expression_.text_ = std::string(text);
  }

private:
  // Children are always added before their parent, so every node's children have lower indexes.
  // The returned index is the new node's.
  int32_t add(Expression::Op op, int32_t left = -1, int32_t right = -1, int64_t value = 0) {
    expression_.nodes_.push_back({op, value, left, right});
    return static_cast<int32_t>(expression_.nodes_.size() - 1);
  }
  bool isSymbol(std::string_view symbol) const {
    return lexer_.peek().token == Token::Symbol && lexer_.peek().text == symbol;
  }
  bool isWord(std::string_view word) const {
    return lexer_.peek().token == Token::Word && lexer_.peek().text == word;
  }
  [[noreturn]] void expected(const char* what) const {
    throw Failure{std::string("expected ") + what + ", not " + describe(lexer_.peek()) +
                  " (column " + std::to_string(lexer_.peek().column) + ")"};
  }
  // depth grows only at nesting points: brackets, parentheses and chains of unary operators. A
  // long chain of binary operators at one level adds nothing to it.
  void deeper(int depth) const {
    if (depth > MAX_DEPTH) throw Failure{"the expression is nested too deeply"};
  }

  // The loops build left-associative trees: "1 - 2 - 3" is (1 - 2) - 3.
  int32_t parseOr(int depth) {
    deeper(depth);
    int32_t left = parseAnd(depth);
    while (isSymbol("||") || isWord("or")) {
      lexer_.take();
      left = add(Expression::Op::Or, left, parseAnd(depth));
    }
    return left;
  }
  int32_t parseAnd(int depth) {
    int32_t left = parseNot(depth);
    while (isSymbol("&&") || isWord("and")) {
      lexer_.take();
      left = add(Expression::Op::And, left, parseNot(depth));
    }
    return left;
  }
  // not binds more loosely than a comparison: "not 1 == 2" is not (1 == 2), which is 1.
  int32_t parseNot(int depth) {
    deeper(depth);
    if (isSymbol("!") || isWord("not")) {
      lexer_.take();
      return add(Expression::Op::Not, parseNot(depth + 1));
    }
    return parseComparison(depth);
  }
  // Comparisons do not chain. In "1 < 2 < 3", the second "<" is left over and ends the parse with
  // an error.
  int32_t parseComparison(int depth) {
    const int32_t left = parseSum(depth);
    static constexpr std::pair<std::string_view, Expression::Op> COMPARISONS[] = {
        {"==", Expression::Op::Equal},        {"=", Expression::Op::Equal},
        {"!=", Expression::Op::NotEqual},     {"<=", Expression::Op::LessEqual},
        {">=", Expression::Op::GreaterEqual}, {"<", Expression::Op::Less},
        {">", Expression::Op::Greater},
    };
    for (const auto& [symbol, op] : COMPARISONS) {
      if (isSymbol(symbol)) {
        lexer_.take();
        return add(op, left, parseSum(depth));
      }
    }
    return left;
  }
  int32_t parseSum(int depth) {
    int32_t left = parseProduct(depth);
    while (isSymbol("+") || isSymbol("-")) {
      const bool plus = lexer_.take().text == "+";
      left = add(plus ? Expression::Op::Add : Expression::Op::Subtract, left, parseProduct(depth));
    }
    return left;
  }
  int32_t parseProduct(int depth) {
    int32_t left = parseUnary(depth);
    while (isSymbol("*") || isSymbol("/") || isSymbol("%")) {
      const char symbol = lexer_.take().text[0];
      const Expression::Op op = symbol == '*'   ? Expression::Op::Multiply
                                : symbol == '/' ? Expression::Op::Divide
                                                : Expression::Op::Remainder;
      left = add(op, left, parseUnary(depth));
    }
    return left;
  }
  // Unary minus binds more tightly than * and /. A unary plus adds no node.
  int32_t parseUnary(int depth) {
    deeper(depth);
    if (isSymbol("-")) {
      lexer_.take();
      return add(Expression::Op::Negate, parseUnary(depth + 1));
    }
    if (isSymbol("+")) {
      lexer_.take();
      return parseUnary(depth + 1);
    }
    return parsePrimary(depth);
  }
  int32_t parsePrimary(int depth) {
    deeper(depth);
    const Lexeme& next = lexer_.peek();
    if (next.token == Token::Number) {
      const uint64_t number = lexer_.take().number;
      // Numbers above the int64 maximum are refused, since nodes hold int64 values.
      if (number > uint64_t{std::numeric_limits<int64_t>::max()}) {
        throw Failure{"the number is too large"};
      }
      return add(Expression::Op::Number, -1, -1, static_cast<int64_t>(number));
    }
    // A Bad lexeme always has text, so text[0] exists. A digit there means a malformed number,
    // which gets its own message.
    if (next.token == Token::Bad && std::isdigit(static_cast<unsigned char>(next.text[0]))) {
      throw Failure{"'" + next.text + "' is not a whole number (column " +
                    std::to_string(next.column) + ")"};
    }
    if (isWord("z")) {
      lexer_.take();
      return add(Expression::Op::Z);
    }
    if (isWord("c")) {
      lexer_.take();
      if (!isSymbol("[")) expected("'[' after c");
      lexer_.take();
      const int32_t inside = parseOr(depth + 1);
      if (!isSymbol("]")) expected("']'");
      lexer_.take();
      return add(Expression::Op::Cell, inside);
    }
    // Parentheses only group and add no node.
    if (isSymbol("(")) {
      lexer_.take();
      const int32_t inside = parseOr(depth + 1);
      if (!isSymbol(")")) expected("')'");
      lexer_.take();
      return inside;
    }
    expected("a number, Z, c[...] or '('");
  }

  Lexer& lexer_;
  Expression& expression_;
};

Expression::Value Expression::evaluate(const State& state) const {
  if (nodes_.empty()) return {false, 0, "no expression"};
  return evaluate(root_, state, 0);
}

// A root c[...] gives the address inside it, so "c[5]" and "5" both name cell 5. Any other
// expression's value is itself the address. A value outside int32 becomes -1, so that
// isValidAddress refuses it.
Expression::Value Expression::address(const State& state) const {
  if (nodes_.empty()) return {false, 0, "no cell"};
  const Node& root = nodes_[static_cast<size_t>(root_)];
  Value value = root.op == Op::Cell ? evaluate(root.left, state, 0) : evaluate(root_, state, 0);
  if (value.ok && !isValidAddress(value.value < INT32_MIN || value.value > INT32_MAX
                                      ? -1
                                      : static_cast<int32_t>(value.value))) {
    return {false, 0, std::to_string(value.value) + " is not a cell (0 to 63999)"};
  }
  return value;
}

Expression::Value Expression::evaluate(int32_t index, const State& state, int depth) const {
  // A second limit on recursion, so that evaluation stops with an error value instead of going too
  // deep.
  if (depth > 4 * MAX_DEPTH) return {false, 0, "the expression is nested too deeply"};
  const Node& node = nodes_[static_cast<size_t>(index)];
  // Arithmetic is done in uint64 and cast back, so overflow wraps instead of being undefined:
  // INT64_MAX + 1 gives INT64_MIN.
  auto wrap = [](uint64_t value) { return static_cast<int64_t>(value); };
  switch (node.op) {
  // Number and Z have no children, so they return before any child is evaluated.
  case Op::Number: return {true, node.value, {}};
  case Op::Z: return {true, state.z(), {}};
  default: break;
  }
  const Value left = evaluate(node.left, state, depth + 1);
  if (!left.ok) return left;
  const int64_t a = left.value;
  switch (node.op) {
  case Op::Cell:
    if (a < 0 || a >= MEMORY_SIZE) {
      return {false, 0, "c[" + std::to_string(a) + "] is not a cell (0 to 63999)"};
    }
    return {true, state.cell(static_cast<int32_t>(a)), {}};
  case Op::Negate: return {true, wrap(0 - static_cast<uint64_t>(a)), {}};
  case Op::Not: return {true, a == 0 ? 1 : 0, {}};
  // And and Or evaluate their right side only when the left does not decide the result. So "0 and
  // c[-1]" gives 0 without the cell error, and the results are always 0 or 1.
  case Op::And:
    if (a == 0) return {true, 0, {}};
    break;
  case Op::Or:
    if (a != 0) return {true, 1, {}};
    break;
  default: break;
  }
  const Value right = evaluate(node.right, state, depth + 1);
  if (!right.ok) return right;
  const int64_t b = right.value;
  const auto ua = static_cast<uint64_t>(a);
  const auto ub = static_cast<uint64_t>(b);
  switch (node.op) {
  case Op::Add: return {true, wrap(ua + ub), {}};
  case Op::Subtract: return {true, wrap(ua - ub), {}};
  case Op::Multiply: return {true, wrap(ua * ub), {}};
  case Op::Divide:
  case Op::Remainder:
    if (b == 0) return {false, 0, "division by 0"};
    // INT64_MIN / -1 would overflow, so the quotient is taken as INT64_MIN and the remainder as 0.
    if (a == std::numeric_limits<int64_t>::min() && b == -1) {
      return {true, node.op == Op::Divide ? a : 0, {}};
    }
    // Both truncate toward zero: -7 / 2 is -3, and -7 % 2 is -1.
    return {true, node.op == Op::Divide ? a / b : a % b, {}};
  case Op::Equal: return {true, a == b, {}};
  case Op::NotEqual: return {true, a != b, {}};
  case Op::Less: return {true, a < b, {}};
  case Op::LessEqual: return {true, a <= b, {}};
  case Op::Greater: return {true, a > b, {}};
  case Op::GreaterEqual: return {true, a >= b, {}};
  case Op::And:
  case Op::Or: return {true, b != 0, {}};
  default: return {false, 0, "bad expression"};
  }
}

namespace {

struct CommandName {
  std::string_view name;
  std::string_view shortName;
  CommandKind kind;
};

// A command matches by its full or its short name. An empty short name never matches, since a Word
// lexeme is never empty.
constexpr CommandName COMMANDS[] = {
    {"break", "b", CommandKind::Break},       {"delete", "d", CommandKind::Delete},
    {"watch", "w", CommandKind::Watch},       {"unwatch", "", CommandKind::Unwatch},
    {"print", "p", CommandKind::Print},       {"set", "", CommandKind::Set},
    {"step", "s", CommandKind::Step},         {"back", "", CommandKind::Back},
    {"continue", "c", CommandKind::Continue}, {"reverse", "rc", CommandKind::Reverse},
    {"until", "u", CommandKind::Until},       {"goto", "g", CommandKind::Goto},
    {"last", "l", CommandKind::Last},         {"info", "i", CommandKind::Info},
    {"help", "h", CommandKind::Help},         {"quit", "q", CommandKind::Quit},
};

class CommandParser {
public:
  explicit CommandParser(std::string_view text) : text_(text), lexer_(text) {}

  // The first lexeme must be a known command word. Each kind then reads its own arguments, and
  // anything left at the end is an error.
  Command parse() {
    const Lexeme word = lexer_.take();
    if (word.token != Token::Word) {
      if (word.token == Token::End) throw Failure{"no command (help lists them)"};
      throw Failure{"expected a command, not " + describe(word) + " (help lists them)"};
    }
    Command command;
    bool known = false;
    for (const CommandName& name : COMMANDS) {
      if (word.text == name.name || word.text == name.shortName) {
        command.kind = name.kind;
        known = true;
        break;
      }
    }
    if (!known) throw Failure{"unknown command " + describe(word) + " (help lists them)"};
    const std::string name = word.text;
    switch (command.kind) {
    case CommandKind::Break:
      command.line = lineNumber(name);
      while (lexer_.peek().token != Token::End) {
        // if and hits may each come once, in either order; hits must be 1 or more.
        if (isWord("if") && command.condition.empty()) {
          lexer_.take();
          expression(command.condition, "a condition after 'if'");
        } else if (isWord("hits") && command.hits == 0) {
          lexer_.take();
          command.hits = number("a number of hits after 'hits'", 1);
        } else {
          expected(command.condition.empty() ? "'if' or 'hits'" : "'hits'");
        }
      }
      break;
    case CommandKind::Delete:
    case CommandKind::Unwatch:
      if (isWord("all")) {
        lexer_.take();
        command.all = true;
      } else if (command.kind == CommandKind::Delete) {
        command.line = lineNumber(name);
      } else {
        cell(command.cell, name);
      }
      break;
    case CommandKind::Watch:
      cell(command.cell, name);
      if (isWord("r") || isWord("w") || isWord("rw")) {
        // r sets the read bit, w the write bit, and rw both.
        command.watchFor = isWord("r") ? WATCH_FOR_READ : isWord("w") ? WATCH_FOR_WRITE : 3;
        lexer_.take();
      }
      if (isWord("if")) {
        lexer_.take();
        expression(command.condition, "a condition after 'if'");
      }
      break;
    case CommandKind::Print: expression(command.value, "an expression after 'print'"); break;
    case CommandKind::Set:
      if (isWord("z")) {
        // z is parsed as a primary alone, so the "=" after it is not taken as an equality test.
        // "set z = 5" and "set z 5" are the same command.
        ExpressionParser(lexer_, command.cell).parseWhole(lexer_.peek().column, text_, true);
      } else {
        cell(command.cell, name);
      }
      if (isSymbol("=")) lexer_.take();
      expression(command.value, "a value");
      break;
    case CommandKind::Step:
    case CommandKind::Back:
      // The count is optional and must be 1 or more when given.
      if (lexer_.peek().token != Token::End) {
        command.count = number("a number of steps", 1);
      }
      break;
    case CommandKind::Until: command.line = lineNumber(name); break;
    case CommandKind::Last: cell(command.cell, name); break;
    case CommandKind::Goto:
      // The "#" is optional; step 0 is allowed.
      if (isSymbol("#")) lexer_.take();
      command.step = number("a step number after 'goto' (goto #120)", 0);
      break;
    case CommandKind::Info:
      if (lexer_.peek().token == Token::Word) {
        const std::string topic = lexer_.take().text;
        if (topic != "breaks" && topic != "watches" && topic != "history") {
          throw Failure{"info knows breaks, watches and history, not '" + topic + "'"};
        }
        command.topic = topic;
      }
      break;
    default: break;
    }
    if (lexer_.peek().token != Token::End) expected("the end of the command");
    return command;
  }

private:
  bool isSymbol(std::string_view symbol) const {
    return lexer_.peek().token == Token::Symbol && lexer_.peek().text == symbol;
  }
  bool isWord(std::string_view word) const {
    return lexer_.peek().token == Token::Word && lexer_.peek().text == word;
  }
  [[noreturn]] void expected(const std::string& what) const {
    throw Failure{"expected " + what + ", not " + describe(lexer_.peek()) + " (column " +
                  std::to_string(lexer_.peek().column) + ")"};
  }
  // The least-value message keeps the text before " after": a hits count of 0 gives "a number of
  // hits must be 1 or more".
  uint64_t number(const std::string& what, uint64_t least) {
    if (lexer_.peek().token != Token::Number) expected(what);
    const uint64_t value = lexer_.take().number;
    if (value < least)
      throw Failure{what.substr(0, what.find(" after")) + " must be " + std::to_string(least) +
                    " or more"};
    return value;
  }
  int32_t lineNumber(const std::string& command) {
    if (lexer_.peek().token != Token::Number) expected("a line number after '" + command + "'");
    const uint64_t line = lexer_.take().number;
    if (line < 1 || line > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      throw Failure{"there is no line " + std::to_string(line)};
    }
    return static_cast<int32_t>(line);
  }
  void expression(Expression& into, const std::string& what) {
    if (lexer_.peek().token == Token::End) expected(what);
    ExpressionParser parser(lexer_, into);
    parser.parseWhole(lexer_.peek().column, text_);
  }
  // A cell: its address as a number, or c[EXPR].
  void cell(Expression& into, const std::string& command) {
    if (lexer_.peek().token != Token::Number && !isWord("c")) {
      expected("a cell (an address, or c[...]) after '" + command + "'");
    }
    const size_t column = lexer_.peek().column;
    ExpressionParser parser(lexer_, into);
    if (lexer_.peek().token == Token::Number) {
      // A bare address: only the number itself.
      Lexer single(text_.substr(column - 1, lexer_.peek().text.size()));
      ExpressionParser(single, into).parseWhole(1, text_.substr(column - 1));
      lexer_.take();
      return;
    }
    parser.parseWhole(column, text_, true);
  }

  std::string_view text_;
  Lexer lexer_;
};

} // namespace

// Never lets a Failure out: the result has either ok set and a command, or an error message.
ParsedCommand parseCommand(std::string_view text) {
  ParsedCommand parsed;
  try {
    parsed.command = CommandParser(text).parse();
    parsed.ok = true;
  } catch (const Failure& failure) {
    parsed.error = failure.message;
  }
  return parsed;
}

// The whole text must be one expression. Leftover lexemes, such as a second comparison, give an
// error.
ParsedCommand parseExpression(std::string_view text, Expression& expression) {
  ParsedCommand parsed;
  try {
    Lexer lexer(text);
    ExpressionParser(lexer, expression).parseWhole(lexer.peek().column, text);
    if (lexer.peek().token != Token::End) {
      throw Failure{"expected the end of the expression, not " + describe(lexer.peek()) +
                    " (column " + std::to_string(lexer.peek().column) + ")"};
    }
    parsed.ok = true;
  } catch (const Failure& failure) {
    parsed.error = failure.message;
  }
  return parsed;
}

} // namespace korvane2::debug
