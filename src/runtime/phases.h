// runtime/phases.h: what the instrument supplies to the run frame: its parameter
// table and its phases. The run frame calls them; the instrument library defines them.
#ifndef ONDRIX_RUNTIME_PHASES_H
#define ONDRIX_RUNTIME_PHASES_H

#include <cstdio>

// One instrument parameter. The table ends with a row whose name is null.
struct zqinputtable_row {
  const char* name;
  void* variable;            // double*, int* or char** by type
  int type;                  // 0 double, 1 int, 2 string
  const char* default_text;  // "" when the parameter has no default
};

extern zqinputtable_row zqinputtable[];
extern const int zqnumipar;

void zqinit();                 // set-up, placement, each instance's initialisation
void zqraytrace();             // one ray through all instances
void zqsave(std::FILE* file);  // null: interim save
void zqfinally();              // final save, end-of-run code, warnings

#endif
