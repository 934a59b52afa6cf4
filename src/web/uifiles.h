// The files of src/ui/, built into the program (cmake/embedui.cmake writes
// the table). Only these paths are ever served.
#pragma once
#include <cstddef>

struct UiFile {
  const char *path; // "/index.html"
  const unsigned char *data;
  size_t size;
};
extern const UiFile uifiles[];
extern const size_t nuifiles;
