// Loads a test's program from its text. A program that does not load is a fault of the test: it
// throws, with the loader's message, and the test fails there.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "loader/loader.h"
#include "program/fatal.h"
#include "program/program.h"
#include "support/programfile.h"

namespace korvane2::test {

inline std::unique_ptr<ProgramImage> loadImage(const std::string& source) {
  auto image = std::make_unique<ProgramImage>();
  ProgramFile file;
  file.openBytes(source);
  try {
    loadLines(*image, file);
    resolveBranches(*image);
  } catch (const FatalStop& stop) {
    throw std::runtime_error("the test program does not load: " + stop.message + "\n" + source);
  }
  return image;
}

} // namespace korvane2::test
