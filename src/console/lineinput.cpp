#include "console/lineinput.h"

#include <string>

#include "console/console.h"
#include "console/keys.h"

namespace korvane2 {

std::string cutFirstField(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
    ++i;
  std::string_view rest = line.substr(i);
  std::string_view field;
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    field = rest.substr(0, rest.find('"'));
  } else {
    field = rest.substr(0, rest.find(','));
  }
  return std::string(field.substr(0, MAX_FIELD_LENGTH));
}

namespace {

constexpr int32_t KEY_HOME = namedKeyCode(NamedKey::Home);
constexpr int32_t KEY_END = namedKeyCode(NamedKey::End);
constexpr int32_t KEY_LEFT = namedKeyCode(NamedKey::Left);
constexpr int32_t KEY_RIGHT = namedKeyCode(NamedKey::Right);
constexpr int32_t KEY_UP = namedKeyCode(NamedKey::Up);
constexpr int32_t KEY_DOWN = namedKeyCode(NamedKey::Down);
constexpr int32_t KEY_DELETE = namedKeyCode(NamedKey::Delete);
constexpr size_t NOWHERE = static_cast<size_t>(-1);

// The line being edited and where it lies on the screen. Position i of the line is the cell
// before which i characters stand, laid out from the line's start across rows of the screen's
// width; when the screen scrolls under the echo, the line's start row follows.
class LineEditor {
public:
  explicit LineEditor(Console& console)
      : console_(console), size_(console.screenSize()), start_(console.cursorPosition()) {}

  std::string run() {
    const bool wasVisible = console_.setCursorVisible(true);
    while (true) {
      if (!console_.awaitKey()) break; // no key can come any more: the line ends as it stands
      const std::string key = console_.pollKey();
      if (key.empty()) continue;
      const auto first = static_cast<uint8_t>(key[0]);
      const int32_t code = key.size() == 1 ? first : extendedKeyCode(static_cast<uint8_t>(key[1]));
      if (code == KEY_ENTER || code == KEY_LINE_FEED) break;
      act(code);
    }
    placeCursor(line_.size());
    console_.setCursorVisible(wasVisible);
    return std::move(line_);
  }

private:
  void act(int32_t code) {
    const size_t width = static_cast<size_t>(size_.columns);
    switch (code) {
    case KEY_BACKSPACE:
      if (position_ == 0) return;
      --position_;
      line_.erase(position_, 1);
      rewriteFrom(position_, 1);
      return;
    case KEY_TAB: {
      const size_t tab = static_cast<size_t>(TAB_WIDTH);
      insert(tab - position_ % tab, ' ');
      return;
    }
    case KEY_ESC:
      if (!line_.empty()) {
        const size_t length = line_.size();
        line_.clear();
        position_ = 0;
        writeAt(0, std::string(length, ' '));
      }
      position_ = 0;
      placeCursor(0);
      return;
    case KEY_HOME: position_ = 0; break;
    case KEY_END: position_ = line_.size(); break;
    case KEY_LEFT:
      if (position_ > 0) --position_;
      break;
    case KEY_RIGHT:
      if (position_ < line_.size()) ++position_;
      break;
    case KEY_UP:
      if (position_ >= width) position_ -= width;
      break;
    case KEY_DOWN:
      if (position_ + width <= line_.size()) position_ += width;
      break;
    case KEY_DELETE:
      if (position_ == line_.size()) {
        console_.beep();
        return;
      }
      line_.erase(position_, 1);
      rewriteFrom(position_, 1);
      return;
    default:
      if (code >= 32 && code <= 255) insert(1, static_cast<char>(code));
      return;
    }
    placeCursor(position_);
  }

  void insert(size_t count, char character) {
    line_.insert(position_, count, character);
    const size_t at = position_;
    position_ += count;
    writeAt(at, std::string_view(line_).substr(at));
    placeCursor(position_);
  }

  // Writes the line again from position i, blanks cells freed at its end, and puts the cursor
  // back at the editing position.
  void rewriteFrom(size_t i, size_t freed) {
    std::string text = line_.substr(i);
    text.append(freed, ' ');
    writeAt(i, text);
    placeCursor(position_);
  }

  CursorPosition placeOf(size_t i) const {
    const size_t width = static_cast<size_t>(size_.columns);
    const size_t offset = static_cast<size_t>(start_.column - 1) + i;
    return {start_.row + static_cast<int32_t>(offset / width),
            static_cast<int32_t>(offset % width) + 1};
  }

  // The first position of the line that lies on the screen (the start may have scrolled off).
  size_t firstVisible() const {
    if (start_.row >= 1) return 0;
    const size_t width = static_cast<size_t>(size_.columns);
    return static_cast<size_t>(1 - start_.row) * width - static_cast<size_t>(start_.column - 1);
  }

  // Puts the cursor at position i. The place after a line that ends in the bottom-right cell lies
  // below the screen: the last character is written again, which holds the advance back exactly
  // as typing it did.
  void placeCursor(size_t i) {
    if (cursorAt_ == i) return;
    const CursorPosition place = placeOf(i);
    if (place.row == size_.rows + 1 && place.column == 1 && i > 0 && i <= line_.size()) {
      if (placeOf(i - 1).row >= 1) {
        const CursorPosition last = placeOf(i - 1);
        console_.moveCursor(last.row, last.column);
        console_.writeText(std::string_view(line_).substr(i - 1, 1));
        written(i);
        return;
      }
    }
    console_.moveCursor(place.row, place.column);
    cursorAt_ = place.row >= 1 && place.row <= size_.rows ? i : NOWHERE;
  }

  // Writes text at position i of the line; the part that lies above the screen is left out.
  void writeAt(size_t i, std::string_view text) {
    const size_t visible = firstVisible();
    if (i < visible) {
      const size_t skip = std::min(text.size(), visible - i);
      text.remove_prefix(skip);
      i += skip;
    }
    if (text.empty()) return;
    if (cursorAt_ != i) {
      const CursorPosition place = placeOf(i);
      if (place.row > size_.rows) {
        placeCursor(i);
      } else {
        console_.moveCursor(place.row, place.column);
      }
    }
    console_.writeText(text);
    written(i + text.size());
  }

  // After a write that ended before position end: the cursor stands at end (or on the last cell
  // with the advance held back), which tells how far the screen scrolled under the line.
  void written(size_t end) {
    const size_t width = static_cast<size_t>(size_.columns);
    const size_t offset = static_cast<size_t>(start_.column - 1) + end;
    const CursorPosition cursor = console_.cursorPosition();
    if (console_.pendingAdvance()) {
      start_.row = cursor.row - static_cast<int32_t>((offset - 1) / width);
    } else {
      start_.row = cursor.row - static_cast<int32_t>(offset / width);
    }
    cursorAt_ = end;
  }

  Console& console_;
  ScreenSize size_;
  CursorPosition start_;
  std::string line_;
  size_t position_ = 0;
  size_t cursorAt_ = 0;
};

} // namespace

std::string editLine(Console& console) { return LineEditor(console).run(); }

std::string readFieldByEditor(Console& console, std::string_view prompt) {
  console.completePendingAdvance();
  if (!prompt.empty()) console.printText(prompt, false);
  const std::string line = editLine(console);
  console.printNewline();
  return cutFirstField(line);
}

} // namespace korvane2
